#!/usr/bin/env python3
"""A TLS server that logs what each connection does, for the connection warm-up tests.

usage: warmup_tls_peer.py PORT CERT KEY MODE

Prints "listening", then one line per event, flushed: "accept N", "handshake N", "request N"
(a request head read and answered with a short event stream), "closed N" (the client ended the
connection after the handshake without a request), "failed N" (the handshake failed). Connections are numbered from 1 in the order they are accepted.
MODE "serve": every connection is served at once.
MODE "hold-first": the first connection's TLS handshake waits until the second connection has
been answered and closed, so the client behind the first is still connecting meanwhile.
"""
import socket
import ssl
import sys
import threading

BODY = b'data: {"ok":true}\n\ndata: [DONE]\n\n'
ANSWER = (b"HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncontent-length: " +
          str(len(BODY)).encode() + b"\r\nconnection: close\r\n\r\n" + BODY)
lock = threading.Lock()


def log(text):
    with lock:
        print(text, flush=True)


def serve(conn, number, context, done):
    try:
        try:
            tls = context.wrap_socket(conn, server_side=True)
        except (OSError, ssl.SSLError) as error:
            log("failed %d %s" % (number, error))
            return
        log("handshake %d" % number)
        data = b""
        while True:
            chunk = tls.recv(65536)
            if not chunk:
                log("closed %d" % number)
                return
            data += chunk
            if b"\r\n\r\n" in data:
                head, _, rest = data.partition(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip())
                while len(rest) < length:
                    more = tls.recv(65536)
                    if not more:
                        break
                    rest += more
                log("request %d" % number)
                tls.sendall(ANSWER)
                tls.close()
                return
    except (OSError, ssl.SSLError) as error:
        log("closed %d %s" % (number, error))
    finally:
        conn.close()
        if done is not None:
            done.set()


def main():
    port, cert, key, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    log("listening")
    number = 0
    held = None
    second_done = threading.Event()
    while True:
        conn, _ = listener.accept()
        number += 1
        log("accept %d" % number)
        if mode == "hold-first" and number == 1:
            held = conn
            continue
        done = second_done if number == 2 else None
        threading.Thread(target=serve, args=(conn, number, context, done), daemon=True).start()
        if held is not None and number == 2:
            def release(first=held):
                second_done.wait()
                serve(first, 1, context, None)
            threading.Thread(target=release, daemon=True).start()
            held = None


if __name__ == "__main__":
    main()
