#!/usr/bin/env python3
"""An RFC 6455 server for the relay framing tests, standard library only.

usage: websocket_peer.py PORT [CERT KEY]

With CERT and KEY it speaks TLS. Prints "listening" once it accepts connections. For each
connection it answers the opening handshake (101 with Sec-WebSocket-Accept computed here), then
reads client frames and checks them as a server must: the mask bit set, the reserved bits
clear, the length in its shortest form. Each frame is answered with one unmasked binary frame
whose payload is a report line and the unmasked payload:
  "fin=F rsv=R opcode=O masked=M minimal=N length=L\n" + payload
A close frame is answered with its report, then a close frame, and the connection ends.
"""
import base64
import hashlib
import socket
import ssl
import sys
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def server_frame(opcode, payload):
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n <= 125:
        head += bytes([n])
    elif n <= 0xFFFF:
        head += bytes([126]) + n.to_bytes(2, "big")
    else:
        head += bytes([127]) + n.to_bytes(8, "big")
    return head + payload


def handshake(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return False
        data += chunk
    key = b""
    for line in data.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            key = value.strip()
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    return True


def serve(conn, context):
    try:
        if context is not None:
            conn = context.wrap_socket(conn, server_side=True)
        if not handshake(conn):
            return
        while True:
            head = read_exact(conn, 2)
            if head is None:
                return
            fin, rsv, opcode = head[0] >> 7, (head[0] >> 4) & 7, head[0] & 15
            masked, length = head[1] >> 7, head[1] & 127
            minimal = 1
            if length == 126:
                length = int.from_bytes(read_exact(conn, 2), "big")
                minimal = int(length > 125)
            elif length == 127:
                length = int.from_bytes(read_exact(conn, 8), "big")
                minimal = int(length > 0xFFFF and length < 2**63)
            key = read_exact(conn, 4) if masked else b"\0\0\0\0"
            payload = read_exact(conn, length)
            if payload is None:
                return
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
            report = "fin=%d rsv=%d opcode=%d masked=%d minimal=%d length=%d\n" % (
                fin, rsv, opcode, masked, minimal, length)
            conn.sendall(server_frame(2, report.encode() + payload))
            if opcode == 8:
                conn.sendall(server_frame(8, payload[:2]))
                return
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    port = int(sys.argv[1])
    context = None
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    print("listening", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, context), daemon=True).start()


if __name__ == "__main__":
    main()
