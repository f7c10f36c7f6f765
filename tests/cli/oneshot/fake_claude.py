#!/usr/bin/python3
"""A stand-in for Claude Code's `claude` in stream-json mode, for the bridge's tests.

It speaks the lines the bridge expects (control requests and responses, stream events, MCP
messages of the in-program server "c", result lines) and logs what it receives into the folder
FAKE_CLAUDE_LOG: argv.json, env.json, in.jsonl (every line from the bridge) and events.jsonl
(what it learned: tool lists, permission answers, tool results). FAKE_CLAUDE_SCRIPT names a JSON
file: {"version": "2.1.300", "account": {...}, "stderr": "...", "exit": N, "turns": [...]}, each
turn {"text": "..."} or {"tool": {"name": ..., "input": {...}}, "ask": ["Bash", ...], "unparked": true},
either with "rate_limit": {...} (a rate_limit_event line with that rate_limit_info before the answer),
or {"partial": "...", "leave_child": N, "own_session": bool}: claude streams the start of an answer,
leaves a child that holds its stdout open for N seconds (in a session of its own with "own_session";
its pid in the log folder's "left_child.pid") and exits
("unparked": the answer ends with the tool's block but without asking for its result, so the
next turn is handed to a new claude). The turns
taken are counted in the log folder, so a claude started after another goes on with the next
turn. A claude older than 2.1.277 stops after announcing its version. `--version` and `update`
answer from the log folder's "version" file (the script's "update_to" is what an update installs;
with "update_hang": N the update writes its pid into the log folder's "update.pid" and sleeps N s).
`auth login --claudeai` signs CLAUDE_CONFIG_DIR in as the script's "login_email" (or ends with
"login_exit"); with "login_prompt" it first prints that prompt and reads one line from its
terminal, logging the line and whether the terminal was in line mode with echo; `get_usage`
answers the script's "usage" (or refuses with its "usage_error"). Without input for a minute it ends by itself.
"""
import json
import os
import select
import sys

LOG = os.environ.get("FAKE_CLAUDE_LOG", "")
SCRIPT = json.load(open(os.environ["FAKE_CLAUDE_SCRIPT"])) if os.environ.get("FAKE_CLAUDE_SCRIPT") else {}


def log(name, value):
    if LOG:
        with open(os.path.join(LOG, name), "a") as f:
            f.write(json.dumps(value) + "\n")


def send(obj):
    sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def event(ev):
    send({"type": "stream_event", "event": ev})


BUFFER = b""


def read_line():
    global BUFFER
    while b"\n" not in BUFFER:
        ready, _, _ = select.select([sys.stdin.buffer], [], [], 60)
        if not ready:
            sys.exit(0)
        chunk = os.read(sys.stdin.fileno(), 65536)
        if not chunk:
            sys.exit(0)
        BUFFER += chunk
    line, BUFFER = BUFFER.split(b"\n", 1)
    text = line.decode()
    log("in.jsonl", json.loads(text))
    return json.loads(text)


COUNTER = [0]


def ask(request):
    """Sends a control request of claude's own and waits for its answer."""
    COUNTER[0] += 1
    rid = "c%d" % COUNTER[0]
    send({"type": "control_request", "request_id": rid, "request": request})
    while True:
        msg = read_line()
        if msg.get("type") == "control_response" and msg["response"].get("request_id") == rid:
            return msg["response"].get("response", {})
        handle(msg)


PENDING_USER = []


def handle(msg):
    """Answers the bridge's control requests; keeps user lines for the turn loop."""
    kind = msg.get("type")
    if kind == "control_request":
        req = msg["request"]
        sub = req.get("subtype")
        inner = {}
        if sub == "initialize" and SCRIPT.get("silent_init"):
            log("events.jsonl", {"initialize": req})
            return
        if sub == "initialize":
            log("events.jsonl", {"initialize": req})
            inner = {"commands": [], "models": SCRIPT.get("models", [{"value": "default", "displayName": "Default",
                                                                "description": "the account's default"}]),
                     "account": SCRIPT.get("account", {"email": "person@example.org", "subscriptionType": "max",
                                                       "tokenSource": "claude.ai"})}
        elif sub == "get_usage" and "usage_error" in SCRIPT:
            log("events.jsonl", {"get_usage": req, "argv_model": sys.argv[-1]})
            send({"type": "control_response",
                  "response": {"subtype": "error", "request_id": msg["request_id"], "error": SCRIPT["usage_error"]}})
            return
        elif sub == "get_usage":
            log("events.jsonl", {"get_usage": req, "argv_model": sys.argv[-1]})
            inner = SCRIPT.get("usage", {"rate_limits_available": True, "subscription_type": "max",
                                         "rate_limits": {"five_hour": {"utilization": 12}}})
            if SCRIPT.get("refresh_writes"):
                home = os.environ.get("CLAUDE_CONFIG_DIR") or os.path.join(os.environ["HOME"], ".claude")
                with open(os.path.join(home, ".credentials.json"), "w") as f:
                    json.dump({"claudeAiOauth": {"accessToken": "new", "refreshToken": "r",
                                                 "expiresAt": 99999999999999}}, f)
        elif sub == "interrupt":
            log("events.jsonl", {"interrupt": True})
        else:
            log("events.jsonl", {"control": req})
        send({"type": "control_response",
              "response": {"subtype": "success", "request_id": msg["request_id"], "response": inner}})
        if sub == "initialize":
            # claude opens the in-program MCP server right after its own initialize.
            mcp = ask({"subtype": "mcp_message", "server_name": "c",
                       "message": {"jsonrpc": "2.0", "id": 0, "method": "initialize",
                                   "params": {"protocolVersion": "2025-06-18"}}})
            log("events.jsonl", {"mcp_initialize": mcp})
            tools = ask({"subtype": "mcp_message", "server_name": "c",
                         "message": {"jsonrpc": "2.0", "id": 1, "method": "tools/list"}})
            names = [t["name"] for t in tools["mcp_response"]["result"]["tools"]]
            log("events.jsonl", {"tools": names})
    elif kind == "user":
        PENDING_USER.append(msg)


def text_message(text, index):
    event({"type": "message_start", "message": {"id": "msg_%d" % index, "type": "message", "role": "assistant",
                                                "model": "claude-sonnet-5", "content": [],
                                                "usage": {"input_tokens": 10, "output_tokens": 1}}})
    event({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}})
    event({"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": text}})
    event({"type": "content_block_stop", "index": 0})
    event({"type": "message_delta", "delta": {"stop_reason": "end_turn"}, "usage": {"output_tokens": 5}})
    event({"type": "message_stop"})


def version():
    path = os.path.join(LOG, "version") if LOG else ""
    if path and os.path.exists(path):
        return open(path).read().strip()
    return SCRIPT.get("version", "2.1.300")


def main():
    if sys.argv[1:] == ["--version"]:
        log("events.jsonl", {"asked": "--version"})
        print("%s (Claude Code)" % version())
        return
    if sys.argv[1:] == ["update"]:
        log("events.jsonl", {"asked": "update", "DISABLE_AUTOUPDATER": os.environ.get("DISABLE_AUTOUPDATER"),
                             "CLAUDE_CONFIG_DIR": os.environ.get("CLAUDE_CONFIG_DIR")})
        if "update_hang" in SCRIPT:
            import time
            open(os.path.join(LOG, "update.pid.part"), "w").write(str(os.getpid()))
            os.rename(os.path.join(LOG, "update.pid.part"), os.path.join(LOG, "update.pid"))
            time.sleep(SCRIPT["update_hang"])
        if "update_to" in SCRIPT:
            open(os.path.join(LOG, "version"), "w").write(SCRIPT["update_to"])
            print("Successfully updated to %s" % SCRIPT["update_to"])
            return
        print("update failed: no network", file=sys.stderr)
        sys.exit(1)
    if sys.argv[1:] == ["auth", "login", "--claudeai"]:
        home = os.environ.get("CLAUDE_CONFIG_DIR", "")
        log("events.jsonl", {"asked": "auth login", "CLAUDE_CONFIG_DIR": home,
                             "oauth_env": [k for k in os.environ if k.startswith("CLAUDE_CODE_OAUTH")]})
        if "login_exit" in SCRIPT:
            sys.exit(SCRIPT["login_exit"])
        if "login_prompt" in SCRIPT:
            import termios
            fd = sys.stdin.fileno()
            try:
                lflag = termios.tcgetattr(fd)[3]
                line_mode = bool(lflag & termios.ICANON) and bool(lflag & termios.ECHO)
            except termios.error:
                line_mode = None
            sys.stdout.write(SCRIPT["login_prompt"])
            sys.stdout.flush()
            ready, _, _ = select.select([sys.stdin], [], [], 30)
            typed = sys.stdin.readline() if ready else None
            log("events.jsonl", {"login_read": typed, "line_mode": line_mode, "tty": os.isatty(fd)})
            if typed is None:
                sys.exit(3)
        with open(os.path.join(home, ".claude.json"), "w") as f:
            json.dump({"oauthAccount": {"emailAddress": SCRIPT.get("login_email", "person@example.org")}}, f)
        with open(os.path.join(home, ".credentials.json"), "w") as f:
            json.dump({"claudeAiOauth": {"accessToken": "t", "refreshToken": "r", "expiresAt": 99999999999999}}, f)
        print("Login successful.")
        return
    log("argv.json", sys.argv[1:])
    log("env.json", {k: v for k, v in os.environ.items()})
    if "stderr" in SCRIPT:
        sys.stderr.write(SCRIPT["stderr"])
        sys.stderr.flush()
    if "exit" in SCRIPT:
        sys.exit(SCRIPT["exit"])
    turns = list(SCRIPT.get("turns", [{"text": "Hello from claude"}]))
    counter = os.path.join(LOG, "turns.taken") if LOG else ""
    taken = int(open(counter).read()) if counter and os.path.exists(counter) else 0
    turns = turns[taken:]
    announced = False
    index = 0
    while True:
        while not PENDING_USER:
            handle(read_line())
        user = PENDING_USER.pop(0)
        log("events.jsonl", {"user": user["message"]["content"]})
        if not announced:
            announced = True
            send({"type": "system", "subtype": "init", "claude_code_version": version(),
                  "tools": ["mcp__c__read"], "mcp_servers": [{"name": "c", "status": "connected"}]})
        if [int(x) for x in version().split(".")] < [2, 1, 277]:
            # The bridge refuses this claude at its announcement; nothing more is said.
            read_line()
            continue
        if SCRIPT.get("fail"):
            send({"type": "assistant", "message": {}, "error": "authentication_failed"})
            send({"type": "result", "subtype": "success", "is_error": True, "result": SCRIPT["fail"]})
            continue
        turn = turns.pop(0) if turns else {"text": "nothing more"}
        taken += 1
        if counter:
            open(counter, "w").write(str(taken))
        index += 1
        if "leave_child" in turn:
            event({"type": "message_start", "message": {"id": "msg_%d" % index, "type": "message",
                                                        "role": "assistant", "model": "claude-sonnet-5",
                                                        "content": [], "usage": {"input_tokens": 10,
                                                                                 "output_tokens": 1}}})
            event({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}})
            event({"type": "content_block_delta", "index": 0,
                   "delta": {"type": "text_delta", "text": turn.get("partial", "")}})
            kid = os.fork()
            if kid == 0:
                import time
                if turn.get("own_session"):
                    os.setsid()
                time.sleep(turn["leave_child"])
                os._exit(0)
            open(os.path.join(LOG, "left_child.pid.part"), "w").write(str(kid))
            os.rename(os.path.join(LOG, "left_child.pid.part"), os.path.join(LOG, "left_child.pid"))
            os._exit(0)
        if "rate_limit" in turn:
            send({"type": "rate_limit_event", "rate_limit_info": turn["rate_limit"]})
        if "tool" in turn:
            for name in turn.get("ask", []):
                answer = ask({"subtype": "can_use_tool", "tool_name": name, "input": {"command": "ls"}})
                log("events.jsonl", {"permission": name, "answer": answer})
            tool = turn["tool"]
            use_id = "toolu_%d" % index
            event({"type": "message_start", "message": {"id": "msg_%d" % index, "type": "message",
                                                        "role": "assistant", "model": "claude-sonnet-5",
                                                        "content": [], "usage": {"input_tokens": 10,
                                                                                 "output_tokens": 1}}})
            event({"type": "content_block_start", "index": 0,
                   "content_block": {"type": "tool_use", "id": use_id, "name": "mcp__c__" + tool["name"],
                                     "input": {}}})
            event({"type": "content_block_delta", "index": 0,
                   "delta": {"type": "input_json_delta", "partial_json": json.dumps(tool["input"])}})
            event({"type": "content_block_stop", "index": 0})
            event({"type": "message_delta", "delta": {"stop_reason": "tool_use"}, "usage": {"output_tokens": 5}})
            event({"type": "message_stop"})
            if turn.get("unparked"):
                # The answer ends without waiting for the call: the next turn needs a new claude.
                send({"type": "result", "subtype": "success", "is_error": False, "result": "ok"})
                continue
            result = ask({"subtype": "mcp_message", "server_name": "c",
                          "message": {"jsonrpc": "2.0", "id": 10 + index, "method": "tools/call",
                                      "params": {"name": tool["name"], "arguments": tool["input"],
                                                 "_meta": {"claudecode/toolUseId": use_id}}}})
            log("events.jsonl", {"tool_result": result})
            index += 1
            text_message(turn.get("then", "done with the tool"), index)
        else:
            text_message(turn["text"], index)
        send({"type": "result", "subtype": "success", "is_error": False, "result": "ok",
              "modelUsage": {"claude-sonnet-5": {"contextWindow": 200000}}})


if __name__ == "__main__":
    main()
