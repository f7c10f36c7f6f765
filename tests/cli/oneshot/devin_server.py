#!/usr/bin/python3
"""A stand-in of the Devin service for the whole-program tests: HTTP/1.1 on loopback, one thread
per connection (the program keeps a warmed connection open beside its AssignModel call).

Usage: devin_server.py SCRIPT.json PORT_FILE LOG_FILE

SCRIPT maps a path to its answers, taken in order by the requests to that path (the last one
again once they have run out): {"/path": [{"status": S, "type": T, "hex": H, "headers": [[N, V],
...]}, ...]}, the body given as hexadecimal digits, the headers optional. Any other path gets 404.

The log gets one JSON line per request, written before it is answered:
{"path": P, "headers": [[name, value], ...], "body": HEX}, names lower-cased, in arrival order.
"""
import http.server
import json
import os
import socketserver
import sys
import threading

LOCK = threading.Lock()


def main():
    script = json.load(open(sys.argv[1]))
    port_file, log_path = sys.argv[2], sys.argv[3]
    taken = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("content-length", "0"))
            body = self.rfile.read(length) if length else b""
            with LOCK:
                with open(log_path, "a") as log:
                    log.write(json.dumps({"path": self.path,
                                          "headers": [[n.lower(), v] for n, v in self.headers.items()],
                                          "body": body.hex()}) + "\n")
                answers = script.get(self.path)
                if answers:
                    answer = answers[min(taken.get(self.path, 0), len(answers) - 1)]
                    taken[self.path] = taken.get(self.path, 0) + 1
                else:
                    answer = {"status": 404, "type": "text/plain", "hex": b"no route".hex()}
            data = bytes.fromhex(answer["hex"])
            self.send_response(answer["status"])
            self.send_header("content-type", answer["type"])
            for name, value in answer.get("headers", []):
                self.send_header(name, value)
            self.send_header("content-length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Handler)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    # Stops by itself after a minute, should the test not stop it.
    threading.Timer(60, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
