#!/usr/bin/env python3
"""A standalone peer relay for the relay client's tests, standard library only.

usage: relay_peer.py SCHEME PORT KEY LOG [options]
  SCHEME  tls (JSON lines over TLS), wss (WebSocket over TLS) or ws (WebSocket in the clear)
  KEY     the relay key; the client's proof must be HMAC-SHA-256(KEY, LABEL + nonce)
  LOG     every message the client sends after authentication is appended here, one per line
options:
  --cert FILE --key-file FILE   the server certificate (tls and wss)
  --no-challenge                never send the challenge
  --challenge-op OP             the op of the first frame (default auth_challenge)
  --nonce TEXT                  the nonce (default n-1234)
  --challenge-why TEXT          a why in the challenge
  --reject WHY                  answer the proof with {"op":"auth_denied","why":WHY} ("" for none)
  --upgrade-status LINE         answer the upgrade with this status line
  --bad-accept                  answer the upgrade with a wrong accept value
  --accept-header NAME          the accept header's name as written (default Sec-WebSocket-Accept)
  --ping-first                  send {"op":"ping","x":1} (and a WebSocket ping frame) before the challenge
  --reply FILE                  after authentication, answer each message with the next line of FILE
                                (messages within a line separated by "|||")
  --send-reply FILE             answer each "send" message with the next line of FILE instead, "{id}"
                                standing for the id of the letter it carries (an empty line: no answer)
Prints "listening" once it accepts connections, and "closed" after each connection; serves
connections one after another.
"""
import base64
import hashlib
import hmac
import socket
import ssl
import sys

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
LABEL = b"quarnel-relay-v1:"


def args_parse(argv):
    opts = {"scheme": argv[1], "port": int(argv[2]), "key": argv[3].encode(), "log": argv[4]}
    rest = argv[5:]
    flags = {"--no-challenge", "--bad-accept", "--ping-first"}
    i = 0
    while i < len(rest):
        name = rest[i]
        if name in flags:
            opts[name] = True
            i += 1
        else:
            opts[name] = rest[i + 1]
            i += 2
    return opts


class Channel:
    def __init__(self, conn, websocket):
        self.conn = conn
        self.websocket = websocket
        self.buf = b""

    def recv_more(self):
        chunk = self.conn.recv(65536)
        if not chunk:
            raise EOFError
        self.buf += chunk

    def read_message(self):
        while True:
            if not self.websocket:
                if b"\n" in self.buf:
                    line, self.buf = self.buf.split(b"\n", 1)
                    return line.decode()
                self.recv_more()
                continue
            frame = self.take_frame()
            if frame is None:
                self.recv_more()
                continue
            opcode, payload = frame
            if opcode == 1:
                return payload.decode()
            if opcode == 8:
                raise EOFError

    def take_frame(self):
        b = self.buf
        if len(b) < 2:
            return None
        n = b[1] & 0x7F
        at = 2
        if n == 126:
            if len(b) < 4:
                return None
            n = int.from_bytes(b[2:4], "big")
            at = 4
        elif n == 127:
            if len(b) < 10:
                return None
            n = int.from_bytes(b[2:10], "big")
            at = 10
        if not b[1] & 0x80:
            raise ValueError("client frame without mask")
        if len(b) < at + 4 + n:
            return None
        mask = b[at:at + 4]
        payload = bytes(c ^ mask[i % 4] for i, c in enumerate(b[at + 4:at + 4 + n]))
        self.buf = b[at + 4 + n:]
        return b[0] & 0x0F, payload

    def send(self, text):
        data = text.encode()
        if not self.websocket:
            self.conn.sendall(data + b"\n")
            return
        self.conn.sendall(frame(1, data))


def frame(opcode, payload):
    n = len(payload)
    head = bytes([0x80 | opcode])
    if n <= 125:
        head += bytes([n])
    elif n <= 0xFFFF:
        head += bytes([126]) + n.to_bytes(2, "big")
    else:
        head += bytes([127]) + n.to_bytes(8, "big")
    return head + payload


def upgrade(conn, opts):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            raise EOFError
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode().split("\r\n")
    with open(opts["log"], "a") as log:
        log.write("upgrade " + lines[0] + "\n")
        for line in lines[1:]:
            if line.lower().startswith("host:"):
                log.write(line + "\n")
    key = ""
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "sec-websocket-key":
            key = value.strip()
    if "--upgrade-status" in opts:
        conn.sendall((opts["--upgrade-status"] + "\r\nContent-Length: 0\r\n\r\n").encode())
        raise EOFError
    accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()
    if "--bad-accept" in opts:
        accept = base64.b64encode(b"wrong").decode()
    name = opts.get("--accept-header", "Sec-WebSocket-Accept")
    conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  + name + ":  " + accept + " \r\n\r\n").encode())
    return rest


def serve(conn, opts):
    websocket = opts["scheme"] != "tls"
    channel = Channel(conn, websocket)
    if websocket:
        channel.buf = upgrade(conn, opts)
    if "--ping-first" in opts:
        channel.send('{"x":1,"op":"ping"}')
        if websocket:
            conn.sendall(frame(9, b"are you there"))
    if "--no-challenge" in opts:
        while True:
            channel.read_message()
    nonce = opts.get("--nonce", "n-1234")
    challenge = {"op": opts.get("--challenge-op", "auth_challenge"), "nonce": nonce}
    if "--challenge-why" in opts:
        challenge["why"] = opts["--challenge-why"]
    import json
    channel.send(json.dumps(challenge))
    while True:
        answer = json.loads(channel.read_message())
        if answer.get("op") == "pong":
            with open(opts["log"], "a") as log:
                log.write("pong\n")
            continue
        break
    expected = hmac.new(opts["key"], LABEL + nonce.encode(), hashlib.sha256).hexdigest()
    with open(opts["log"], "a") as log:
        log.write("auth machine=%s proof_ok=%s keys=%s\n" % (answer.get("machine"), answer.get("proof") == expected,
                                                            ",".join(answer.keys())))
    if "--reject" in opts:
        refusal = {"op": "auth_denied"}
        if opts["--reject"]:
            refusal["why"] = opts["--reject"]
        channel.send(json.dumps(refusal))
        return
    if answer.get("proof") != expected:
        channel.send('{"op":"auth_denied","why":"bad proof"}')
        return
    channel.send('{"op":"auth_ok"}')
    replies = []
    if "--reply" in opts:
        with open(opts["--reply"]) as f:
            replies = f.read().split("\n")
    send_replies = []
    if "--send-reply" in opts:
        with open(opts["--send-reply"]) as f:
            send_replies = f.read().split("\n")
    while True:
        message = channel.read_message()
        with open(opts["log"], "a") as log:
            log.write(message + "\n")
        try:
            parsed = json.loads(message)
        except ValueError:
            parsed = {}
        if isinstance(parsed, dict) and parsed.get("op") == "send" and "--send-reply" in opts:
            reply = send_replies.pop(0) if send_replies else ""
            letter_id = str(parsed.get("envelope", {}).get("id", ""))
            for part in reply.split("|||"):
                if part:
                    channel.send(part.replace("{id}", letter_id))
            continue
        if replies:
            reply = replies.pop(0)
            for part in reply.split("|||"):
                if part:
                    channel.send(part)


def main():
    opts = args_parse(sys.argv)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", opts["port"]))
    listener.listen(8)
    context = None
    if opts["scheme"] != "ws":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(opts["--cert"], opts["--key-file"])
    print("listening", flush=True)
    while True:
        conn, _ = listener.accept()
        try:
            if context:
                conn = context.wrap_socket(conn, server_side=True)
            serve(conn, opts)
        except (EOFError, OSError, ValueError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass
            print("closed", flush=True)


if __name__ == "__main__":
    main()
