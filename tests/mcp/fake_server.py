#!/usr/bin/env python3
"""A scripted MCP server on stdio for the edge cases the real servers never show.

Usage: fake_server.py MODE. Each mode answers `initialize` and `tools/list` unless it says
otherwise; requests and notifications it gets are appended, one per line, to $FAKE_LOG when set.
"""
import json
import os
import sys
import time


mode = sys.argv[1] if len(sys.argv) > 1 else "plain"
log = os.environ.get("FAKE_LOG")


def out(text, end="\n"):
    sys.stdout.write(text + end)
    sys.stdout.flush()


def answer(msg, result):
    out(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}, separators=(",", ":")))


if mode == "banner":
    out("starting up, not JSON")
if mode == "stderr-exit":
    for i in range(5):
        sys.stderr.write("line %d\n" % (i + 1))
    sys.stderr.flush()
    sys.exit(2)
if mode == "huge-line":
    sys.stdin.readline()
    out("x" * (9 << 20))
    time.sleep(5)
    sys.exit(0)
if mode == "banner-only":
    # Started in another of its modes: it says where it listens and never speaks JSON-RPC.
    out("Streamable HTTP server listening on port 3001")
    out("Press Ctrl+C to stop")
    for line in sys.stdin:
        pass
    sys.exit(0)
if mode == "no-read":
    time.sleep(30)
    sys.exit(0)

for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    if log:
        with open(log, "a") as f:
            f.write(line + "\n")
    msg = json.loads(line)
    method = msg.get("method")
    if "id" not in msg:
        continue
    if method == "initialize":
        if mode == "silent-init":
            continue
        if mode == "ping-first":
            out(json.dumps({"jsonrpc": "2.0", "id": 5, "method": "other/method"}, separators=(",", ":")))
            out(json.dumps({"jsonrpc": "2.0", "id": 6, "method": "ping"}, separators=(",", ":")))
            out(json.dumps({"jsonrpc": "2.0", "id": "1", "result": {"wrong": "id"}}, separators=(",", ":")))
        answer(msg, {"protocolVersion": "2024-11-05", "capabilities": {}, "serverInfo": {"name": "fake", "version": "1"}})
    elif method == "tools/list":
        if mode == "odd-tools":
            answer(msg, {"tools": [{"name": "a"}, 3, {"description": "x"}]})
        else:
            answer(msg, {"tools": [{"name": "echo", "description": "Echoes", "inputSchema": {"type": "object"}}]})
    elif method == "tools/call":
        name = msg["params"]["name"]
        if name == "both":
            out(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": {}, "error": {"code": 1}}, separators=(",", ":")))
        elif name == "neither":
            out(json.dumps({"jsonrpc": "2.0", "id": msg["id"]}, separators=(",", ":")))
        elif name == "bad-message":
            out(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "error": {"code": 1, "message": "bad"}}, separators=(",", ":")))
        elif name == "garbled":
            out('{"jsonrpc":"2.0","id":%d,"result":' % msg["id"] + "y" * 1000)
        elif name == "no-final-newline":
            out(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": {"content": [{"type": "text", "text": "last"}]}}), end="")
            sys.exit(0)
        elif name == "die":
            sys.stderr.write("Error: missing API key\n")
            sys.stderr.flush()
            sys.exit(1)
        elif name == "hang":
            pass
        elif name == "big":
            answer(msg, {"content": [{"type": "text", "text": "é" * 50000}]})
        elif name == "mixed":
            answer(msg, {"content": [{"type": "text", "text": "one"}, {"type": "image", "data": "AAAA"}]})
        elif name == "failing":
            answer(msg, {"content": [{"type": "text", "text": "it broke"}], "isError": True})
        elif name == "args":
            answer(msg, {"content": [{"type": "text", "text": json.dumps(msg["params"]["arguments"])}]})
        else:
            answer(msg, {"content": [{"type": "text", "text": "called " + name}]})
    else:
        out(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "error": {"code": -32601, "message": "no " + str(method)}}, separators=(",", ":")))
