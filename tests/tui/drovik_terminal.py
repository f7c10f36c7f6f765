#!/usr/bin/env python3
"""A terminal of our own that answers as drovik, for the whole-program tests of the notes bridge.

    drovik_terminal.py DIR LIFETIME_SECONDS PROGRAM [ARGS...]

Runs PROGRAM on a pseudo-terminal of 100 x 30 (pty.fork) with the environment it was given and:
- appends every byte the program writes to DIR/output;
- answers the identity query (ESC "[>0q") with ESC "P>|drovik 0.9" ST, the cursor position
  query with row 1 column 1 and the primary device attributes with a VT220's;
- records each OSC 777 "drovik;notes;" sequence the program writes as one line of DIR/envelopes
  (its payload); answers `hello` with a handshake under the key in KEY below and every complete
  `add` with `added;ok=1` and the next note number from 41 on, recording "NOTE id=ID note=N";
  when DIR/plan exists, its lines say in turn how the next complete `add`s are answered: "ok"
  as above, "silent" not at all, "err=REASON" with `added;ok=0;err=REASON` (each recorded as
  "ANSWER id=ID LINE"); once the plan has run out every `add` is answered "ok";
- when DIR/no-identity exists, leaves the identity query unanswered, as another terminal does;
- while DIR/hold-hello exists, keeps its answer to a `hello` back; the answer goes once the file
  is gone (a terminal slow to answer);
- writes to the program, in name order, every file that appears in DIR/in (renamed to .done
  once written), so the test types keys and injects the terminal's own sequences;
- writes the program's exit status to DIR/exit when it ends, and kills it after LIFETIME_SECONDS.
"""
import base64
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time

KEY = "c0ffee42"
NOTES = b"\x1b]777;drovik;notes;"


def main():
    folder, lifetime, program = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
    inbox = os.path.join(folder, "in")
    os.makedirs(inbox, exist_ok=True)
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(program[0], program)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    output = open(os.path.join(folder, "output"), "ab")
    envelopes = open(os.path.join(folder, "envelopes"), "a")
    pending = b""
    note = 40
    chunks = {}
    planned = 0
    held_hello = False
    end = time.time() + lifetime
    status = None
    while status is None:
        if time.time() > end:
            os.kill(pid, 9)
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if data:
                output.write(data)
                output.flush()
                pending += data
        answers = b""
        while True:
            at = pending.find(b"\x1b")
            if at < 0:
                pending = b""
                break
            rest = pending[at:]
            if rest.startswith(b"\x1b[>0q"):
                if not os.path.exists(os.path.join(folder, "no-identity")):
                    answers += b"\x1bP>|drovik 0.9\x1b\\"
                pending = rest[5:]
                continue
            if rest.startswith(b"\x1b[6n"):
                answers += b"\x1b[1;1R"
                pending = rest[4:]
                continue
            if rest.startswith(b"\x1b[c"):
                answers += b"\x1b[?62;22c"
                pending = rest[3:]
                continue
            if rest.startswith(NOTES):
                close = rest.find(b"\x1b\\", len(NOTES))
                if close < 0:
                    pending = rest
                    break
                payload = rest[len(NOTES):close].decode("utf-8", "replace")
                pending = rest[close + 2:]
                envelopes.write(payload + "\n")
                fields = dict(p.split("=", 1) for p in payload.split(";")[1:] if "=" in p)
                verb = payload.split(";", 1)[0]
                if verb == "hello":
                    held_hello = True
                elif verb == "add":
                    chunks.setdefault(fields.get("id", ""), []).append(fields.get("data", ""))
                    if fields.get("last", "1") == "1":
                        ident = fields.get("id", "")
                        body = "".join(chunks.pop(ident, []))
                        plan = []
                        if os.path.exists(os.path.join(folder, "plan")):
                            with open(os.path.join(folder, "plan")) as lines:
                                plan = [line.strip() for line in lines if line.strip()]
                        answer = plan[planned] if planned < len(plan) else "ok"
                        planned += 1
                        if answer != "ok":
                            envelopes.write(f"ANSWER id={ident} {answer}\n")
                        if answer.startswith("err="):
                            answers += NOTES + f"added;id={ident};ok=0;{answer}\a".encode()
                        elif answer == "ok":
                            note += 1
                            envelopes.write(f"NOTE id={ident} note={note} body={body}\n")
                            answers += NOTES + f"added;id={ident};ok=1;note={note}\a".encode()
                envelopes.flush()
                continue
            if len(rest) < 24 and (NOTES.startswith(rest) or rest in (b"\x1b", b"\x1b[", b"\x1b[>", b"\x1b[>0", b"\x1b[6")):
                pending = rest
                break
            pending = rest[1:]
        if held_hello and not os.path.exists(os.path.join(folder, "hold-hello")):
            held_hello = False
            pane = base64.urlsafe_b64encode(b"pane 1").decode().rstrip("=")
            answers += NOTES + f"hello;k={KEY};v=1;pane={pane};max_title=60\a".encode()
        if answers:
            os.write(fd, answers)
        for name in sorted(os.listdir(inbox)):
            if name.endswith(".done") or name.endswith(".tmp"):
                continue
            path = os.path.join(inbox, name)
            with open(path, "rb") as typed:
                os.write(fd, typed.read())
            os.rename(path, path + ".done")
        done, code = os.waitpid(pid, os.WNOHANG)
        if done:
            status = code
    with open(os.path.join(folder, "exit.tmp"), "w") as out:
        out.write(str(os.waitstatus_to_exitcode(status)))
    os.rename(os.path.join(folder, "exit.tmp"), os.path.join(folder, "exit"))


main()
