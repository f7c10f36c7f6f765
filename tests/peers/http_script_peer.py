#!/usr/bin/env python3
"""A scripted HTTP/1.1 server for the client tests.

usage: http_script_peer.py PORT SCRIPT_JSON LOG_FILE

The script is {"connections": [[step, ...], ...]}: the n-th accepted connection follows the
n-th list (the last list again for later ones). Each step reads one request (head and
content-length body), logs it, then acts:
  "reply": bytes to send (latin-1 text), sent at once, or one byte per send with "dribble"
  "half_close": true  shut the write side down after the reply, then drain until the client ends
  "close": true       close the socket after the reply
  "silent": true      send nothing and wait for the client to end
  "unasked": bytes    sent a moment after the reply, with no request for them (while the
                      client's connection is idle)
After the last step the connection is drained until the client ends it.
Every accept and request is written to the log as one JSON line, flushed before replying.
"""
import json
import socket
import sys
import threading
import time


def log_line(log, lock, record):
    with lock:
        log.write(json.dumps(record) + "\n")
        log.flush()


def read_request(conn, buffered):
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    head, rest = data[:end], data[end:]
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return (head, rest[:length]), rest[length:]


def drain(conn):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def serve(conn, index, steps, log, lock):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buffered = b""
    try:
        for step in steps:
            request, buffered = read_request(conn, buffered)
            if request is None:
                return
            head, body = request
            log_line(log, lock, {"event": "request", "conn": index,
                                 "head": head.decode("latin-1"), "body_length": len(body)})
            if step.get("silent"):
                drain(conn)
                return
            reply = step.get("reply", "").encode("latin-1")
            if step.get("dribble"):
                for i in range(len(reply)):
                    conn.sendall(reply[i:i + 1])
                    time.sleep(0.002)
            else:
                conn.sendall(reply)
            if step.get("unasked"):
                # A pause, so that the client has taken the reply whole and holds the
                # connection as idle when these bytes come.
                time.sleep(0.2)
                conn.sendall(step["unasked"].encode("latin-1"))
            if step.get("half_close"):
                conn.shutdown(socket.SHUT_WR)
                drain(conn)
                return
            if step.get("close"):
                return
        drain(conn)
    finally:
        conn.close()


def main():
    port, script_path, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(script_path) as f:
        connections = json.load(f)["connections"]
    log = open(log_path, "a")
    lock = threading.Lock()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    print("listening", flush=True)
    index = 0
    while True:
        conn, _ = server.accept()
        log_line(log, lock, {"event": "accept", "conn": index})
        steps = connections[min(index, len(connections) - 1)]
        threading.Thread(target=serve, args=(conn, index, steps, log, lock), daemon=True).start()
        index += 1


if __name__ == "__main__":
    main()
