#!/usr/bin/env python3
"""A GitHub Enterprise stand-in over HTTPS for tests that drive the real gh program.

usage: gh_https_stub.py PORT CERT KEY DIR
Every POST to /api/graphql is logged as one JSON line in DIR/requests.jsonl (path, the
Authorization header, the body) and answered with DIR/answer, under the HTTP status in
DIR/status (200 when the file is missing)."""
import json
import os
import ssl
import sys

# http.server's request handling without the start-up cost of its imports.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import light_http  # noqa: E402

PORT, CERT, KEY, DIR = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]


def read(name, default):
    try:
        with open(os.path.join(DIR, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


class Handler(light_http.BaseHTTPRequestHandler):
    def answer(self, body):
        status = int(read("status", b"200").strip() or b"200")
        answer = read("answer", b"{}")
        with open(os.path.join(DIR, "requests.jsonl"), "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "auth": self.headers.get("Authorization", ""),
                                  "body": body.decode("utf-8", "replace")}) + "\n")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.answer(self.rfile.read(length))

    def do_GET(self):
        self.answer(b"")

    def log_message(self, *args):
        pass


server = light_http.HTTPServer(("127.0.0.1", PORT), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("listening", flush=True)
server.serve_forever()
