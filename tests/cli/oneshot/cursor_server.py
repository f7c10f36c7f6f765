#!/usr/bin/python3
"""A stand-in of the Cursor agent service for the whole-program tests: HTTP/2 with prior knowledge
on loopback (python3-h2), one Run per connection, Connect envelopes of hand-written protobuf.

Usage: cursor_server.py SCRIPT.json PORT_FILE LOG_FILE

SCRIPT is a list of runs, taken in order by the connections as they come. A run is a list of steps:
  {"send": [MESSAGE, ...]}     server messages, one envelope each
  {"await": N}                 wait for N more client envelopes
  {"empty_data": true}         one DATA frame without payload
  {"end": {"code": C, "message": M}}  the end-of-stream envelope with an error; {} for none
  {"status": S, "body": B}     an HTTP failure instead of the Connect stream
  {"trailers_only": S, "split": X}  an HTTP failure as one header block that ends the stream; split,
                               its HEADERS frame carries END_STREAM and a CONTINUATION the block
  {"raw": HEX}                 bytes written to the socket as they are (hand-made frames)
  {"hold": true}               keep the stream open until the client goes
  {"drop": "close"|"reset"}    end the connection there: closed, or reset (RST)
MESSAGE is {"text": T}, {"thinking": T}, {"heartbeat": true}, {"ended": {"input": I, "output": O}},
{"tool": {"exec": E, "id": ID, "name": NAME, "args": {KEY: TEXT}, "echo": X}},
{"exec": {"exec": E, "field": F, "echo": X}} or {"hex": H} (an AgentServerMessage as hex).

The log gets one JSON line per event: {"conn": i, "headers": [[name, value], ...]},
{"conn": i, "envelope": HEX, "flags": F}, {"conn": i, "window": [stream, delta]},
{"conn": i, "reset": CODE}, {"conn": i, "closed": true}.
"""
import json
import socket
import struct
import sys
import threading

import h2.config
import h2.connection
import h2.events

LOCK = threading.Lock()


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field_len(number, payload):
    if isinstance(payload, str):
        payload = payload.encode()
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def server_message(m):
    if "hex" in m:
        return bytes.fromhex(m["hex"])
    if "text" in m:
        return field_len(1, field_len(1, field_len(1, m["text"])))
    if "thinking" in m:
        return field_len(1, field_len(4, field_len(1, m["thinking"])))
    if "heartbeat" in m:
        return field_len(1, field_len(13, b""))
    if "ended" in m:
        e = m["ended"]
        return field_len(1, field_len(14, field_varint(1, e.get("input", 0)) + field_varint(2, e.get("output", 0))))
    if "tool" in m:
        t = m["tool"]
        entries = b"".join(field_len(2, field_len(1, k) + field_len(2, field_len(3, v))) for k, v in t["args"].items())
        mcp = field_len(1, t["name"]) + entries + field_len(3, t["id"])
        body = field_varint(1, t["exec"]) + field_len(11, mcp) + field_len(15, t.get("echo", ""))
        return field_len(2, body)
    if "exec" in m:
        e = m["exec"]
        return field_len(2, field_varint(1, e["exec"]) + field_len(e["field"], b"") + field_len(15, e.get("echo", "")))
    raise ValueError(m)


def envelope(flags, payload):
    return bytes([flags]) + struct.pack(">I", len(payload)) + payload


def log(path, record):
    with LOCK, open(path, "a") as f:
        f.write(json.dumps(record) + "\n")


class Peer:
    def __init__(self, sock, index, log_path):
        self.sock = sock
        self.index = index
        self.log_path = log_path
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        self.buffer = b""
        self.envelopes = 0
        self.headers = False
        self.gone = False

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.sock.sendall(data)

    def pump(self):
        data = self.sock.recv(65536)
        if not data:
            self.gone = True
            return
        try:
            events = self.conn.receive_data(data)
        except Exception as error:  # a protocol fault of the client: logged, then the connection ends
            log(self.log_path, {"conn": self.index, "protocol_error": str(error)})
            self.gone = True
            return
        for ev in events:
            if isinstance(ev, h2.events.RequestReceived):
                self.headers = True
                log(self.log_path, {"conn": self.index, "headers": [[n, v] for n, v in ev.headers]})
            elif isinstance(ev, h2.events.DataReceived):
                self.conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
                self.buffer += ev.data
                while len(self.buffer) >= 5:
                    length = struct.unpack(">I", self.buffer[1:5])[0]
                    if len(self.buffer) < 5 + length:
                        break
                    log(self.log_path, {"conn": self.index, "flags": self.buffer[0],
                                        "envelope": self.buffer[5:5 + length].hex()})
                    self.buffer = self.buffer[5 + length:]
                    self.envelopes += 1
            elif isinstance(ev, h2.events.WindowUpdated):
                log(self.log_path, {"conn": self.index, "window": [ev.stream_id, ev.delta]})
            elif isinstance(ev, h2.events.StreamReset):
                log(self.log_path, {"conn": self.index, "reset": int(ev.error_code)})
        self.flush()

    def wait_for(self, predicate):
        while not predicate() and not self.gone:
            self.pump()

    def run(self, steps):
        self.conn.initiate_connection()
        self.flush()
        self.wait_for(lambda: self.headers and self.envelopes >= 1)
        seen = 1
        head_sent = False
        for step in steps:
            if self.gone:
                break
            if "trailers_only" in step:
                status = str(step["trailers_only"]).encode()
                if step.get("split"):
                    # Written by hand: python-h2 splits a block only past the frame size.
                    block = b"\x08" + bytes([len(status)]) + status
                    self.flush()
                    self.sock.sendall(struct.pack(">I", 0)[1:] + b"\x01\x01" + struct.pack(">I", 1)
                                      + struct.pack(">I", len(block))[1:] + b"\x09\x04" + struct.pack(">I", 1) + block)
                else:
                    self.conn.send_headers(1, [(":status", status.decode())], end_stream=True)
                    self.flush()
                head_sent = True
                continue
            if "raw" in step:
                self.flush()
                self.sock.sendall(bytes.fromhex(step["raw"]))
                head_sent = True
                continue
            if "status" in step:
                self.conn.send_headers(1, [(":status", str(step["status"]))])
                self.conn.send_data(1, step.get("body", "").encode(), end_stream=True)
                self.flush()
                head_sent = True
                continue
            if not head_sent:
                self.conn.send_headers(1, [(":status", "200"), ("content-type", "application/connect+proto")])
                head_sent = True
            if "send" in step:
                for m in step["send"]:
                    self.conn.send_data(1, envelope(0, server_message(m)))
                self.flush()
            elif "empty_data" in step:
                self.conn.send_data(1, b"")
                self.flush()
            elif "await" in step:
                seen += step["await"]
                self.wait_for(lambda: self.envelopes >= seen)
            elif "end" in step:
                end = step["end"]
                body = json.dumps({"error": end}).encode() if end else b"{}"
                self.conn.send_data(1, envelope(2, body), end_stream=True)
                self.flush()
            elif "hold" in step:
                pass
            elif "drop" in step:
                if step["drop"] == "reset":
                    self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.sock.close()
                log(self.log_path, {"conn": self.index, "closed": True})
                return
        # The client hangs up when it is done with the Run.
        self.wait_for(lambda: False)
        log(self.log_path, {"conn": self.index, "closed": True})


def main():
    script = json.load(open(sys.argv[1]))
    port_file, log_path = sys.argv[2], sys.argv[3]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(60)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    index = 0
    threads = []
    while index < len(script):
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            break
        sock.settimeout(60)
        peer = Peer(sock, index, log_path)
        t = threading.Thread(target=lambda p=peer, s=script[index]: p.run(s), daemon=True)
        t.start()
        threads.append(t)
        index += 1
    for t in threads:
        t.join(60)


if __name__ == "__main__":
    main()
