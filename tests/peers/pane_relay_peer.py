#!/usr/bin/env python3
"""The drovik mux's pane relay as the `peers` command meets it: a Unix socket that answers each
request line with the next line of a reply file (nothing when the file runs out).

usage: pane_relay_peer.py SOCKET REPLY LOG
Prints "listening" once it accepts connections; each received line is appended to LOG.
"""
import os
import socket
import sys


def main():
    path, reply_path, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(reply_path) as f:
        replies = f.read().split("\n")
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(4)
    print("listening", flush=True)
    while True:
        conn, _ = listener.accept()
        buf = b""
        try:
            while b"\n" not in buf:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                buf += chunk
            with open(log_path, "a") as log:
                log.write(buf.decode(errors="replace"))
            if replies and replies[0]:
                conn.sendall((replies.pop(0) + "\r\n").encode())
            else:
                replies = replies[1:]
                conn.recv(1)  # silent: wait for the client to give up
        except OSError:
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    main()
