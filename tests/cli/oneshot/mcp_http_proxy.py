#!/usr/bin/env python3
"""npm's everything MCP server over streamable HTTP, behind a proxy that logs every request.

    mcp_http_proxy.py NODE SERVER_JS PORT_FILE LOG_FILE LIFETIME_SECONDS

Starts the server on a free loopback port below the ephemeral range, then listens itself on another and forwards each POST
to it, answer and headers unchanged. Each request is logged as one JSON line: method, path and
headers (names lower-cased). Writes its own port to PORT_FILE once it listens; stops by itself
after its lifetime, putting the server down.
"""
import http.client
import http.server
import json
import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time

node, server_js, port_file, log_file, lifetime = sys.argv[1:6]


def port_below_ephemeral_range(attempt):
    # Below the range the system hands out for port 0: a probed port given back before the server
    # binds it could otherwise go to another test's listener in between.
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    bottom = low - 8000 if low > 9024 else 1024
    span = max(low - bottom, 1)
    start = int.from_bytes(os.urandom(4), "little")
    for tried in range(span):
        port = bottom + (start + attempt * 104729 + tried) % span
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    sys.exit("no free port below the ephemeral range")


# Started again on another port when the one given is taken after all.
for attempt in range(10):
    upstream = port_below_ephemeral_range(attempt)
    env = dict(os.environ, PORT=str(upstream))
    child = subprocess.Popen([node, server_js, "streamableHttp"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, start_new_session=True)
    said = b""
    deadline = time.time() + 20
    while time.time() < deadline and b"listening on port" not in said and b"already in use" not in said:
        if not select.select([child.stderr], [], [], max(deadline - time.time(), 0))[0]:
            break
        line = child.stderr.readline()
        if not line:
            break
        said += line
    if b"listening on port" in said:
        # Its later lines go nowhere, so that a full pipe never holds it.
        threading.Thread(target=lambda: [None for _ in child.stderr], daemon=True).start()
        break
    os.killpg(child.pid, signal.SIGKILL)
    child.wait()
    if b"already in use" not in said:
        sys.exit("the everything server did not start: " + said.decode(errors="replace"))
else:
    sys.exit("the everything server found every port it was given taken")
lock = threading.Lock()


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("content-length", "0")))
        with lock, open(log_file, "a") as f:
            f.write(json.dumps({"method": "POST", "path": self.path,
                                "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
        conn = http.client.HTTPConnection("127.0.0.1", upstream, timeout=60)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "content-length", "connection")}
        conn.request("POST", self.path, body=body, headers=headers)
        answer = conn.getresponse()
        data = answer.read()
        self.send_response(answer.status)
        for k, v in answer.getheaders():
            if k.lower() in ("content-type", "mcp-session-id"):
                self.send_header(k, v)
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        conn.close()


httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
threading.Thread(target=httpd.serve_forever, daemon=True).start()
with open(port_file + ".tmp", "w") as f:
    f.write(str(httpd.server_address[1]))
os.rename(port_file + ".tmp", port_file)


def stop(*_):
    os.killpg(child.pid, signal.SIGKILL)
    os._exit(0)


signal.signal(signal.SIGTERM, stop)
time.sleep(float(lifetime))
stop()
