#!/usr/bin/env python3
"""One quarnel run inside a network namespace of its own, for the whole-program web tests.

Run it under `unshare -rnm` (a user, network and mount namespace): nothing but loopback exists,
so no lookup or connection leaves the machine, whatever the program under test does. It brings
loopback up, adds the scene's extra addresses to it, puts the scene's host names in a private
/etc/hosts, starts the scripted provider (provider_server.py) and the scene's page servers, runs
"$Q" with the scene's words, and writes what happened into OUT_DIR: out, err, code (the exit
status), provider.log (the provider's request log) and NAME.log for each page server (one JSON
line per request: method, path, headers with names lower-cased, body).

    netns_scene.py SCENE.json OUT_DIR

A scene is a JSON object:
    "addresses": ["8.8.8.8", ...]          more addresses on loopback (public ones stand in for
                                             the internet)
    "hosts": {"docs.test": "8.8.8.8", ...}  names the system resolver finds (through /etc/hosts)
    "provider": {"dialect": "chat", "script": [...]}   as provider_server.py serve takes them
    "servers": {"NAME": {"bind": "127.0.0.1", "port": 0,
                         "routes": {"/path?query": {"status": 200, "type": "text/html",
                                                    "body": "...", "headers": {...},
                                                    "unasked": "..."}}}}
               any other path gets 404; a route with "unasked" keeps the connection open and,
               a moment after its answer, sends those bytes on it with no request for them
    "args": ["-p", "...", "--url", "{provider}/v1/chat/completions"]
    "env": {"NAME": "value"}
In "args", "env" and route bodies, {provider} is the provider's http://127.0.0.1:PORT and
{server:NAME} the page server's http://ADDRESS:PORT.
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

# http.server's request handling without the start-up cost of its imports.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import light_http  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_SECONDS = 60


def fail(text):
    sys.stderr.write("netns_scene: " + text + "\n")
    sys.exit(97)


def setup_network(scene, out_dir):
    if subprocess.run(["ip", "link", "set", "lo", "up"]).returncode != 0:
        fail("cannot bring loopback up (is this inside unshare -rn?)")
    for address in scene.get("addresses", []):
        if subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"]).returncode != 0:
            fail("cannot add " + address + " to loopback")
    hosts = scene.get("hosts")
    if hosts:
        # In the run's own folder, which the test removes: /tmp kept one file per run.
        handle, path = tempfile.mkstemp(prefix="netns-hosts-", dir=out_dir)
        with os.fdopen(handle, "w") as f:
            f.write("127.0.0.1 localhost\n::1 localhost\n")
            for name, address in hosts.items():
                f.write(address + " " + name + "\n")
        if subprocess.run(["mount", "--bind", path, "/etc/hosts"]).returncode != 0:
            fail("cannot mount a private /etc/hosts (is this inside unshare -m?)")


def start_provider(scene, out_dir):
    provider = scene.get("provider")
    if not provider:
        return None, None
    script = os.path.join(out_dir, "provider-script.json")
    with open(script, "w") as f:
        json.dump(provider["script"], f)
    port_file = os.path.join(out_dir, "provider.port")
    log = os.path.join(out_dir, "provider.log")
    open(log, "w").close()
    child = subprocess.Popen([sys.executable, os.path.join(HERE, "provider_server.py"), "serve", provider["dialect"],
                              script, port_file, log, str(RUN_SECONDS)])
    until = time.monotonic() + 15
    while time.monotonic() < until:
        if os.path.exists(port_file) and open(port_file).read().strip():
            return child, "http://127.0.0.1:" + open(port_file).read().strip()
        time.sleep(0.02)
    fail("the provider did not start")


class PageHandler(light_http.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        record = {"method": self.command, "path": self.path,
                  "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body}
        with self.server.lock:
            with open(self.server.log_path, "a") as f:
                f.write(json.dumps(record) + "\n")
        route = self.server.routes.get(self.path)
        if route is None:
            route = {"status": 404, "type": "text/plain", "body": "no route"}
        data = self.server.fill(route.get("body", "")).encode()
        self.send_response(route.get("status", 200))
        if route.get("type"):
            self.send_header("Content-Type", route["type"])
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        unasked = route.get("unasked")
        if unasked is None:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        if unasked is None:
            self.close_connection = True
            return
        # The pause lets the client take the answer whole and hold the connection as idle.
        self.wfile.flush()
        time.sleep(0.2)
        self.wfile.write(self.server.fill(unasked).encode())
        self.wfile.flush()
        self.close_connection = False

    do_GET = answer
    do_POST = answer
    do_HEAD = answer


def start_servers(scene, out_dir, places):
    servers = []
    for name, spec in scene.get("servers", {}).items():
        server = light_http.ThreadingHTTPServer((spec.get("bind", "127.0.0.1"), spec.get("port", 0)), PageHandler)
        server.daemon_threads = True
        server.routes = spec.get("routes", {})
        server.lock = threading.Lock()
        server.log_path = os.path.join(out_dir, name + ".log")
        open(server.log_path, "w").close()
        host, port = server.server_address[:2]
        places["{server:" + name + "}"] = "http://" + host + ":" + str(port)
        servers.append(server)
    for server in servers:
        server.fill = lambda text: fill(text, places)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    return servers


def fill(text, places):
    for key, value in places.items():
        text = text.replace(key, value)
    return text


def main():
    scene_path, out_dir = sys.argv[1:3]
    with open(scene_path) as f:
        scene = json.load(f)
    setup_network(scene, out_dir)
    places = {}
    provider, provider_url = start_provider(scene, out_dir)
    if provider_url:
        places["{provider}"] = provider_url
    servers = start_servers(scene, out_dir, places)
    env = dict(os.environ)
    for name, value in scene.get("env", {}).items():
        env[name] = fill(value, places)
    args = [fill(word, places) for word in scene.get("args", [])]
    try:
        run = subprocess.run([os.environ["Q"]] + args, env=env, capture_output=True, timeout=RUN_SECONDS)
        code, out, err = run.returncode, run.stdout, run.stderr
    except subprocess.TimeoutExpired as stopped:
        code, out, err = 124, stopped.stdout or b"", stopped.stderr or b""
    for name, data in (("out", out), ("err", err)):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
    with open(os.path.join(out_dir, "code"), "w") as f:
        f.write(str(code))
    for server in servers:
        server.shutdown()
    if provider:
        provider.terminate()
        provider.wait(10)


if __name__ == "__main__":
    main()
