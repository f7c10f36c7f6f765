#!/usr/bin/env python3
"""An image provider stand-in over HTTPS for the image generation tests.

usage: image_host.py PORT CERT KEY DIR
DIR/routes.json maps "METHOD PATH" (query included) to a list of answers, each
{"status": 200, "body": "...", "hex": "...", "headers": [[name, value], ...]}; the requests of a
route take its answers in turn and the last one again once they have run out. In a body the text
{base} stands for https://127.0.0.1:PORT and {other} for https://localhost:PORT (the same
server under another host name). Any other request gets 404. Every request is logged as
one JSON line in DIR/requests.jsonl: method, path, headers (names lower-cased) and body."""
import json
import os
import ssl
import sys
import threading

# http.server's request handling without the start-up cost of its imports.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import light_http  # noqa: E402

PORT, CERT, KEY, DIR = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
BASE = "https://127.0.0.1:%d" % PORT
OTHER = "https://localhost:%d" % PORT
LOCK = threading.Lock()
TAKEN = {}


def next_answer(route):
    with open(os.path.join(DIR, "routes.json")) as f:
        routes = json.load(f)
    answers = routes.get(route)
    if not answers:
        return {"status": 404, "body": "no route"}
    with LOCK:
        index = TAKEN.get(route, 0)
        TAKEN[route] = index + 1
    return answers[min(index, len(answers) - 1)]


class Handler(light_http.BaseHTTPRequestHandler):
    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        with LOCK:
            with open(os.path.join(DIR, "requests.jsonl"), "a") as log:
                log.write(json.dumps({"method": self.command, "path": self.path,
                                      "headers": {k.lower(): v for k, v in self.headers.items()},
                                      "body": body.decode("utf-8", "replace")}) + "\n")
        answer = next_answer(self.command + " " + self.path)
        if "hex" in answer:
            data = bytes.fromhex(answer["hex"])
        else:
            data = answer.get("body", "").replace("{base}", BASE).replace("{other}", OTHER).encode()
        self.send_response(answer.get("status", 200))
        for name, value in answer.get("headers", []):
            self.send_header(name, value.replace("{base}", BASE).replace("{other}", OTHER))
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    do_GET = handle_any
    do_POST = handle_any

    def log_message(self, *args):
        pass


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server = light_http.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
