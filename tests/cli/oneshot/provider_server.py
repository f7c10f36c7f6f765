#!/usr/bin/env python3
"""A model provider on loopback for the one-shot program tests.

Answers every POST with a server-sent event stream in one wire dialect (chat completions,
Anthropic messages, OpenAI responses or Gemini streamGenerateContent), taking the answers of a
script in order (the last one again once it has run out), and appends each request it receives
to a log as one JSON line: method, path, headers (names lower-cased) and body (parsed JSON when
it is JSON). The server writes its port to a file once it listens and stops by itself after its
lifetime, so a test that forgets it leaves nothing running. PORT (default: any free one) lets a
test bring a provider back where an earlier one listened.

    provider_server.py serve DIALECT SCRIPT.json PORT_FILE LOG_FILE LIFETIME_SECONDS [PORT]
    provider_server.py stream DIALECT SCRIPT.json     # prints the streams, "=== next ===" between

A script is a JSON list of answers: {"text": "..."} streams an answer text, {"tool": NAME,
"args": {...}} a tool call (in chat completions, a "text" beside it streams first, in the same
message, and "more": [{"tool": ..., "args": ...}, ...] adds further calls to it, "id": ID (chat, on a call) gives that call this id in place of call_N; "args_text": "..." sends the arguments as that text instead, broken or not), {"status": 401, "body": "..."} an HTTP error with that body; "delay": SECONDS holds the
answer back that long; "hold": NAME holds it back until a file of that name stands beside the log; "usage": {...} (chat) replaces the usage object of the answer (anthropic: joins the
closing usage, e.g. {"server_tool_use": {"web_search_requests": 3}}); "stall": SECONDS (chat) sends the text, then waits that long before the
end of the stream; "finish": REASON (chat) ends a text answer with that finish reason ("length");
"thinking": "..." (chat) streams reasoning before the text (responses: a reasoning item with that summary comes
before the message), and with "stall" the wait comes right
after the reasoning instead. "headers": {...} adds response headers (an HTTP error's Retry-After; a plain answer's rate limits);
"error": {"type": ..., "message": ...} (with "code", a number, for Gemini) ends a text answer with the
dialect's error event after its words, in place of its end; "cut_event": true sends the words and half
of the next event, then closes the connection. In every dialect, "pieces": N streams the text in N deltas, "pace":
SECONDS waits that long before each event after the first (with "stall", the wait before the
answer's end comes on top, in every dialect), and "cut": true ends the stream
(closing the connection) before its last event (chat: before the finish reason), "cut": "inside"
in the middle of it, "cut": "reset" before it with the connection reset. "drop": "before" closes the
connection without answering a byte, "drop": "reset" resets it so, "drop": "headers" closes it right after
the headers of a stream.

The request for follow-up prompts that the terminal UI's worker makes on its own after an answer
(its last user message asks for "next prompts in the user's language") takes only the answers
marked "follow_ups": true, in order (the last one again once they have run out), and an empty
text when the script has none; it is logged to LOG_FILE.follow-ups, so that the answers and the
log of the conversation stay as they were. In the same way the planning worker's terminal-title
request (its system text begins "You name what a coding session") takes only the answers marked
"title": true and is logged to LOG_FILE.titles.

A GET of a path ending in "/models" answers the file models.json beside SCRIPT when the test put
one there (a provider's model list), and one ending in "/balance" the file balance.json (a
provider's balance answer, DeepSeek's "/user/balance"); any other GET, and those without their
file, is a 404. A key listed in refused_keys.json beside SCRIPT (a JSON list) is answered 401 at
either instead, as a provider refuses a wrong key.

An answer marked "when": TEXT belongs to the requests whose body holds TEXT (a swarm member's
requests hold "You are @alice"): they take those answers in order (the last one again once they
have run out), the first such TEXT of the script a request holds choosing; the other requests
never see them.
"""
import os
import json
import socket
import struct
import sys
import threading
import time

MODEL = "test-model"
USAGE = (12, 5)


def sse(data, event=None):
    head = f"event: {event}\n" if event else ""
    return head + "data: " + json.dumps(data, separators=(",", ":")) + "\n\n"


def arguments_text(answer):
    return answer["args_text"] if "args_text" in answer else json.dumps(answer.get("args", {}))


def pieces(text, count=2):
    # Two deltas at least, so that the client has to put the answer together.
    n = max(1, min(count, len(text)))
    size = -(-len(text) // n) if text else 1
    return [text[i:i + size] for i in range(0, len(text), size)] or [text]


def chat(answer):
    out = ""
    if "tool" in answer:
        # Words before the call, in the same message.
        for i, piece in enumerate(pieces(answer["text"], answer.get("pieces", 2)) if answer.get("text") else []):
            delta = {"content": piece}
            if i == 0:
                delta["role"] = "assistant"
            out += sse({"id": "c1", "object": "chat.completion.chunk", "model": MODEL,
                        "choices": [{"index": 0, "delta": delta}]})
        call = {"index": 0, "id": answer.get("id", "call_1"), "type": "function",
                "function": {"name": answer["tool"], "arguments": arguments_text(answer)}}
        # "more": [{"tool": NAME, "args": {...}}, ...] adds calls to the same message.
        calls = [call] + [{"index": i + 1, "id": more.get("id", "call_%d" % (i + 2)), "type": "function",
                           "function": {"name": more["tool"], "arguments": arguments_text(more)}}
                          for i, more in enumerate(answer.get("more", []))]
        out += sse({"id": "c1", "object": "chat.completion.chunk", "model": MODEL,
                    "choices": [{"index": 0, "delta": {"role": "assistant", "tool_calls": calls}}]})
        finish = "tool_calls"
    else:
        for piece in pieces(answer["thinking"]) if answer.get("thinking") else []:
            out += sse({"id": "c1", "object": "chat.completion.chunk", "model": MODEL,
                        "choices": [{"index": 0, "delta": {"role": "assistant", "reasoning_content": piece}}]})
        for i, piece in enumerate(pieces(answer["text"], answer.get("pieces", 2))):
            delta = {"content": piece}
            if i == 0:
                delta["role"] = "assistant"
            out += sse({"id": "c1", "object": "chat.completion.chunk", "model": MODEL,
                        "choices": [{"index": 0, "delta": delta}]})
        finish = answer.get("finish", "stop")
    out += sse({"id": "c1", "object": "chat.completion.chunk", "model": MODEL,
                "choices": [{"index": 0, "delta": {}, "finish_reason": finish}]})
    usage = answer.get("usage") or {"prompt_tokens": USAGE[0], "completion_tokens": USAGE[1],
                                    "total_tokens": USAGE[0] + USAGE[1]}
    out += sse({"id": "c1", "object": "chat.completion.chunk", "model": MODEL, "choices": [], "usage": usage})
    # "no_done": the stream ends after its usage without the end marker.
    return out if answer.get("no_done") else out + "data: [DONE]\n\n"


def anthropic(answer):
    out = sse({"type": "message_start", "message": {"id": "msg_1", "type": "message", "role": "assistant",
                                                     "model": MODEL, "content": [],
                                                     "usage": {"input_tokens": USAGE[0], "output_tokens": 1}}},
              "message_start")
    if "tool" in answer:
        out += sse({"type": "content_block_start", "index": 0,
                    "content_block": {"type": "tool_use", "id": "toolu_1", "name": answer["tool"], "input": {}}},
                   "content_block_start")
        out += sse({"type": "content_block_delta", "index": 0,
                    "delta": {"type": "input_json_delta", "partial_json": arguments_text(answer)}},
                   "content_block_delta")
        stop = "tool_use"
    else:
        out += sse({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
                   "content_block_start")
        for piece in pieces(answer["text"], answer.get("pieces", 2)):
            out += sse({"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": piece}},
                       "content_block_delta")
        stop = "end_turn"
    out += sse({"type": "content_block_stop", "index": 0}, "content_block_stop")
    usage = {"output_tokens": USAGE[1]}
    usage.update(answer.get("usage", {}))
    out += sse({"type": "message_delta", "delta": {"stop_reason": stop}, "usage": usage}, "message_delta")
    return out + sse({"type": "message_stop"}, "message_stop")


def responses(answer):
    usage = {"input_tokens": USAGE[0], "output_tokens": USAGE[1], "total_tokens": USAGE[0] + USAGE[1]}
    out = sse({"type": "response.created", "response": {"id": "resp_1", "status": "in_progress", "model": MODEL,
                                                         "output": []}}, "response.created")
    if "tool" in answer:
        arguments = arguments_text(answer)
        item = {"type": "function_call", "id": "fc_1", "call_id": "call_1", "name": answer["tool"],
                "arguments": "", "status": "in_progress"}
        out += sse({"type": "response.output_item.added", "output_index": 0, "item": item},
                   "response.output_item.added")
        out += sse({"type": "response.function_call_arguments.delta", "item_id": "fc_1", "output_index": 0,
                    "delta": arguments}, "response.function_call_arguments.delta")
        done = dict(item, arguments=arguments, status="completed")
    else:
        at = 0
        if answer.get("thinking"):
            # A reasoning item with its summary before the message, as reasoning models send it.
            reasoning = {"type": "reasoning", "id": "rs_1", "summary": [{"type": "summary_text",
                                                                        "text": answer["thinking"]}]}
            out += sse({"type": "response.output_item.added", "output_index": 0,
                        "item": dict(reasoning, summary=[])}, "response.output_item.added")
            out += sse({"type": "response.output_item.done", "output_index": 0, "item": reasoning},
                       "response.output_item.done")
            at = 1
        item = {"type": "message", "id": "msg_1", "role": "assistant", "status": "in_progress", "content": []}
        out += sse({"type": "response.output_item.added", "output_index": at, "item": item},
                   "response.output_item.added")
        out += sse({"type": "response.content_part.added", "item_id": "msg_1", "output_index": at, "content_index": 0,
                    "part": {"type": "output_text", "text": ""}}, "response.content_part.added")
        for piece in pieces(answer["text"], answer.get("pieces", 2)):
            out += sse({"type": "response.output_text.delta", "item_id": "msg_1", "output_index": at,
                        "content_index": 0, "delta": piece}, "response.output_text.delta")
        out += sse({"type": "response.output_text.done", "item_id": "msg_1", "output_index": at, "content_index": 0,
                    "text": answer["text"]}, "response.output_text.done")
        done = dict(item, status="completed", content=[{"type": "output_text", "text": answer["text"]}])
        out += sse({"type": "response.output_item.done", "output_index": at, "item": done},
                   "response.output_item.done")
        return out + sse({"type": "response.completed", "response": {"id": "resp_1", "status": "completed",
                                                                      "model": MODEL, "output": [done],
                                                                      "usage": usage}}, "response.completed")
    out += sse({"type": "response.output_item.done", "output_index": 0, "item": done}, "response.output_item.done")
    return out + sse({"type": "response.completed", "response": {"id": "resp_1", "status": "completed",
                                                                  "model": MODEL, "output": [done],
                                                                  "usage": usage}}, "response.completed")


def gemini(answer):
    usage = {"promptTokenCount": USAGE[0], "candidatesTokenCount": USAGE[1], "totalTokenCount": sum(USAGE)}
    if "tool" in answer:
        parts = [[{"functionCall": {"name": answer["tool"], "args": answer.get("args", {})}}]]
    else:
        parts = [[{"text": piece}] for piece in pieces(answer["text"], answer.get("pieces", 2))]
    out = ""
    for i, part in enumerate(parts):
        candidate = {"content": {"role": "model", "parts": part}, "index": 0}
        chunk = {"candidates": [candidate], "modelVersion": MODEL}
        if i == len(parts) - 1:
            candidate["finishReason"] = "STOP"
            chunk["usageMetadata"] = usage
        out += sse(chunk)
    return out


def stream_error(dialect, error):
    kind = error.get("type", "server_error")
    message = error.get("message", "Internal server error")
    if dialect == "chat":
        return sse({"error": {"message": message, "type": kind, "code": kind}})
    if dialect == "anthropic":
        return sse({"type": "error", "error": {"type": kind, "message": message}}, "error")
    if dialect == "responses":
        return sse({"type": "error", "code": kind, "message": message, "param": None}, "error")
    return sse({"error": {"code": error.get("code", 503), "message": message, "status": kind.upper()}})


# Where a text answer's own end begins, so that an error event or a cut can take its place.
END_MARKS = {"chat": b'"finish_reason"', "anthropic": b'"content_block_stop"', "responses": b'"response.output_text.done"',
             "gemini": b'"finishReason"'}


def text_part(dialect, payload):
    """The bytes of a text answer before the event that ends its text."""
    if dialect == "gemini":
        # The last chunk carries the second half of the words and the end: the first half is kept.
        return payload[:payload.rfind(b"data: ")]
    head = b"event: " if dialect in ("anthropic", "responses") else b"data: "
    return payload[:payload.rfind(head, 0, payload.find(END_MARKS[dialect]))]


DIALECTS = {"chat": chat, "anthropic": anthropic, "responses": responses, "gemini": gemini}


FOLLOW_UPS_ASK = "next prompts in the user's language"


def last_user_text(body):
    if not isinstance(body, dict):
        return ""
    messages = body.get("messages") or body.get("input") or body.get("contents") or []
    for message in reversed(messages if isinstance(messages, list) else []):
        if not isinstance(message, dict) or message.get("role") not in ("user", None):
            continue
        content = message.get("content", message.get("parts", ""))
        if isinstance(content, str):
            return content
        return "".join(part.get("text", "") for part in content if isinstance(part, dict))
    return ""


def is_follow_ups_request(body):
    return FOLLOW_UPS_ASK in last_user_text(body)


TITLE_ASK = "You name what a coding session"


def system_text(body):
    if not isinstance(body, dict):
        return ""
    system = body.get("system", body.get("instructions"))
    if system is None:
        messages = body.get("messages") or []
        if messages and isinstance(messages[0], dict) and messages[0].get("role") == "system":
            system = messages[0].get("content", "")
    if isinstance(system, list):
        system = "".join(part.get("text", "") for part in system if isinstance(part, dict))
    return system if isinstance(system, str) else ""


def is_title_request(body):
    return system_text(body).startswith(TITLE_ASK)


def serve(dialect, script, port_file, log_file, lifetime, models_file="", port=0):
    # http.server's request handling without the start-up cost of its imports; the "stream" mode
    # needs no server at all.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
    import light_http

    answers = [answer for answer in script
               if not answer.get("follow_ups") and not answer.get("title") and "when" not in answer] or [{"text": ""}]
    follow_ups = [answer for answer in script if answer.get("follow_ups")] or [{"text": ""}]
    titles = [answer for answer in script if answer.get("title")] or [{"text": ""}]
    by_text = {}
    for answer in script:
        if "when" in answer and not answer.get("follow_ups") and not answer.get("title"):
            by_text.setdefault(answer["when"], []).append(answer)
    lock = threading.Lock()
    state = {"served": 0, "follow_ups": 0, "titles": 0}
    ends = time.monotonic() + lifetime
    served_by_text = {key: 0 for key in by_text}

    class Handler(light_http.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.record(b"")
            # A model list or a balance is served only when the test put its file beside the script.
            route = self.path.split("?")[0]
            here = os.path.dirname(models_file)
            served = None
            if not models_file:
                pass
            elif route.endswith("/models"):
                served = models_file
            elif route.endswith("/balance"):
                served = os.path.join(here, "balance.json")
            refused_file = os.path.join(here, "refused_keys.json")
            if served and os.path.exists(refused_file):
                with open(refused_file, encoding="utf-8") as f:
                    refused = json.load(f)
                bearer = (self.headers.get("authorization") or "").removeprefix("Bearer ")
                if bearer in refused:
                    self.reply(401, "application/json", b'{"error":{"message":"Incorrect API key provided"}}')
                    return
            if served and os.path.exists(served):
                with open(served, "rb") as f:
                    self.reply(200, "application/json", f.read())
                return
            self.reply(404, "application/json", b'{"error":{"message":"no such route"}}')

        def do_POST(self):
            length = int(self.headers.get("content-length") or 0)
            body = self.rfile.read(length) if length else b""
            try:
                parsed = json.loads(body) if body else None
            except ValueError:
                parsed = None
            asks_follow_ups = is_follow_ups_request(parsed)
            if is_title_request(parsed):
                self.record(body, log_file + ".titles", parsed)
                with lock:
                    answer = titles[min(state["titles"], len(titles) - 1)]
                    state["titles"] += 1
            elif asks_follow_ups:
                self.record(body, log_file + ".follow-ups", parsed)
                with lock:
                    answer = follow_ups[min(state["follow_ups"], len(follow_ups) - 1)]
                    state["follow_ups"] += 1
            else:
                self.record(body, None, parsed)
                key = None
                if by_text:
                    text = body.decode("utf-8", "replace")
                    try:
                        # The text as the request's JSON holds it, escapes undone.
                        text = json.dumps(json.loads(body), ensure_ascii=False)
                    except ValueError:
                        pass
                    key = next((key for key in by_text if key in text or json.dumps(key)[1:-1] in text), None)
                with lock:
                    if key is not None:
                        own = by_text[key]
                        answer = own[min(served_by_text[key], len(own) - 1)]
                        served_by_text[key] += 1
                    else:
                        answer = answers[min(state["served"], len(answers) - 1)]
                        state["served"] += 1
            if "delay" in answer:
                time.sleep(answer["delay"])
            if "hold" in answer:
                # Held until the test lets it go, so a turn stays open exactly while the test
                # acts, never a guessed number of seconds (and at most the server's lifetime).
                gate = os.path.join(os.path.dirname(os.path.abspath(log_file)), answer["hold"])
                while not os.path.exists(gate) and time.monotonic() < ends:
                    time.sleep(0.02)
            if "drop" in answer:
                self.drop(answer["drop"])
                return
            if "status" in answer:
                self.reply(answer["status"], "application/json", answer.get("body", "").encode(),
                           headers=answer.get("headers"))
                return
            payload = DIALECTS[dialect](answer).encode()
            if "error" in answer or answer.get("cut_event"):
                words = text_part(dialect, payload)
                if answer.get("cut_event"):
                    rest = payload[len(words):]
                    self.reply_cut(words + rest[:max(1, rest.find(b"\n") // 2)])
                    return
                payload = words + stream_error(dialect, answer["error"]).encode()
            if answer.get("cut"):
                # Chat completions' answer ends at its finish reason; the others' at their last event.
                end = payload.find(b'"finish_reason":"') if dialect == "chat" else len(payload.rstrip())
                last = payload.rfind(b"data: ", 0, end)
                if answer["cut"] == "reset":
                    # The connection is reset rather than closed: the client's read fails.
                    self.send_response(200)
                    self.send_header("content-type", "text/event-stream")
                    self.end_headers()
                    self.wfile.write(payload[:last])
                    self.wfile.flush()
                    time.sleep(0.2)
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    self.connection.close()
                    self.close_connection = True
                    return
                if answer["cut"] == "inside":
                    payload = payload[:last + (end - last) // 2]
                else:
                    payload = payload[:last]
                    if dialect in ("anthropic", "responses"):
                        payload = payload[:payload.rfind(b"event: ")]
            if "pace" in answer or answer.get("cut"):
                self.reply_paced(payload, answer.get("pace", 0), not answer.get("cut"), answer.get("stall", 0))
                return
            if "stall" in answer:
                if answer.get("thinking"):
                    cut = payload.find(b'"content"')
                    cut = payload.rfind(b"data: ", 0, cut)
                else:
                    cut = payload.rfind(b"data: ", 0, payload.find(b'"finish_reason"'))
                self.reply(200, "text/event-stream", payload, cut, answer["stall"])
                return
            self.reply(200, "text/event-stream", payload, headers=answer.get("headers"))

        def record(self, body, path=None, parsed=None):
            # `parsed`: the body as the request's handler read it, when it is JSON.
            if parsed is None:
                try:
                    parsed = json.loads(body) if body else None
                except ValueError:
                    parsed = body.decode("utf-8", "replace")
            entry = {"method": self.command, "path": self.path,
                     "headers": {k.lower(): v for k, v in self.headers.items()}, "body": parsed}
            with lock, open(path or log_file, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

        def drop(self, when):
            # The connection ends with no answer: closed or reset before any byte, or closed
            # right after the headers of a stream.
            if when == "headers":
                self.send_response(200)
                self.send_header("content-type", "text/event-stream")
                self.end_headers()
                self.wfile.flush()
                time.sleep(0.1)
            if when == "reset":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                self.connection.shutdown(socket.SHUT_RDWR)
            self.connection.close()
            self.close_connection = True

        def reply_cut(self, payload):
            # A stream without a length whose connection closes in the middle of an event.
            self.send_response(200)
            self.send_header("content-type", "text/event-stream")
            self.send_header("connection", "close")
            self.end_headers()
            self.wfile.write(payload)
            self.wfile.flush()
            self.close_connection = True

        def reply_paced(self, payload, pace, complete=True, stall=0):
            # One event a chunk; a stream that is cut ends without its closing chunk, and a stall
            # waits before the event that ends the answer (chat: its finish reason; else the last).
            self.send_response(200)
            self.send_header("content-type", "text/event-stream")
            self.send_header("transfer-encoding", "chunked")
            self.end_headers()
            try:
                events = [e for e in payload.split(b"\n\n") if e]
                ending = next((i for i, e in enumerate(events) if b'"finish_reason":"' in e), len(events) - 1)
                for i, event in enumerate(events):
                    if i:
                        time.sleep(pace)
                    if stall and i == ending:
                        time.sleep(stall)
                    event += b"\n\n"
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(event), event))
                    self.wfile.flush()
                if complete:
                    self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True

        def reply(self, status, content_type, payload, cut=None, stall=0, headers=None):
            self.send_response(status)
            self.send_header("content-type", content_type)
            for name, value in (headers or {}).items():
                self.send_header(name, str(value))
            self.send_header("content-length", str(len(payload)))
            self.send_header("connection", "close")
            self.end_headers()
            if cut is not None:
                self.wfile.write(payload[:cut])
                self.wfile.flush()
                time.sleep(stall)
                payload = payload[cut:]
            self.wfile.write(payload)
            self.close_connection = True

    server = light_http.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    threading.Timer(lifetime, server.shutdown).start()
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


def main():
    mode, dialect, script_path = sys.argv[1:4]
    with open(script_path, encoding="utf-8") as f:
        script = json.load(f)
    if mode == "stream":
        sys.stdout.write("=== next ===\n".join(DIALECTS[dialect](answer) for answer in script))
        return
    serve(dialect, script, sys.argv[4], sys.argv[5], float(sys.argv[6]),
          os.path.join(os.path.dirname(os.path.abspath(script_path)), "models.json"),
          int(sys.argv[7]) if len(sys.argv) > 7 else 0)


if __name__ == "__main__":
    main()
