#!/usr/bin/env python3
"""An editor's side of `quarnel --rpc` for the whole-program tests.

    rpc_client.py SCENARIO.py ARG...

Starts "$Q --rpc ARG..." with pipes on its standard input and output, then runs the scenario with
`c`, a client over those pipes: c.send(obj) writes one JSON line (c.raw(text) a line as it is),
c.read() waits at most ten seconds for the next line and parses it (None at the end of output),
c.call(method, params) sends a request and gathers the notifications until its response,
c.close() ends the input and waits for the exit code. Whatever the scenario prints is the test's
to compare. Every wait has a time-out, and the server is killed when the scenario ends.
"""
import json
import os
import queue
import subprocess
import sys
import threading

TIMEOUT = 10


class Client:
    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.next_id = 0
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def raw(self, text):
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def send(self, obj):
        self.raw(json.dumps(obj, separators=(",", ":")))

    def read_raw(self):
        line = self.lines.get(timeout=TIMEOUT)
        return None if line is None else line.decode().rstrip("\n")

    def read(self):
        line = self.read_raw()
        return None if line is None else json.loads(line)

    def call(self, method, params=None):
        self.next_id += 1
        request = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            request["params"] = params
        self.send(request)
        notes = []
        while True:
            message = self.read()
            if message is None or message.get("id") == self.next_id:
                return message, notes
            notes.append(message)

    def close(self):
        self.proc.stdin.close()
        code = self.proc.wait(timeout=TIMEOUT)
        return code

    def stderr(self):
        return self.proc.stderr.read().decode()


def main():
    scenario = open(sys.argv[1]).read()
    client = Client([os.environ["Q"], "--rpc"] + sys.argv[2:])
    try:
        exec(compile(scenario, sys.argv[1], "exec"), {"c": client, "json": json, "os": os})
    finally:
        if client.proc.poll() is None:
            client.proc.kill()
            client.proc.wait()


if __name__ == "__main__":
    main()
