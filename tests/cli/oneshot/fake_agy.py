#!/usr/bin/python3
"""A stand-in of the agy program for the whole-program tests: it speaks agy's stream-json on its
standard streams and logs what it was given.

Usage: fake_agy.py DIR [agy's own arguments...]

DIR/script.json is a list of turns (DIR/script.N.json, when it exists, for the Nth delegated session); each turn is {"records": [...], "stderr": TEXT, "leave": COMMAND, "exit": CODE}; "leave" is a shell command
started in the background on agy's own standard streams, which outlives agy unless it is ended.
At start the program prints an "init" record (conversation "conv-1", or the one --conversation
resumes, or the text of DIR/announce when that file exists; the --model it was given);
then, for each input line, it writes the turn's records (each a JSON object; the placeholder
"$CONV" in a string becomes the conversation id), its stderr text, and exits with "exit" when set.
DIR/log gets one JSON line each: {"argv": [...], "env": {...}, "pid": N} at start, {"input": LINE} per
line. When DIR/linger exists a delegated session stays a minute after its input is closed, as a
child busy with its own work would.
"""
import json
import os
import subprocess
import sys
import time


def fill(value, conv):
    if isinstance(value, str):
        return value.replace("$CONV", conv)
    if isinstance(value, list):
        return [fill(v, conv) for v in value]
    if isinstance(value, dict):
        return {k: fill(v, conv) for k, v in value.items()}
    return value


def main():
    home = sys.argv[1]
    args = sys.argv[2:]
    log = open(os.path.join(home, "log"), "a")
    log.write(json.dumps({"argv": args, "env": dict(os.environ), "pid": os.getpid()}) + "\n")
    log.flush()
    script_path = os.path.join(home, "script.json")
    if "--input-format" in args:
        # The Nth delegated session takes DIR/script.N.json when there is one (1 for the first).
        counter = os.path.join(home, "sessions")
        n = int(open(counter).read()) + 1 if os.path.exists(counter) else 1
        open(counter, "w").write(str(n))
        own = os.path.join(home, "script.%d.json" % n)
        if os.path.exists(own):
            script_path = own
    script = json.load(open(script_path))
    model = args[args.index("--model") + 1] if "--model" in args else ""
    conv = args[args.index("--conversation") + 1] if "--conversation" in args else "conv-1"
    announce = os.path.join(home, "announce")
    if os.path.exists(announce):
        conv = open(announce).read()
    print(json.dumps({"event": "init", "conversation_id": conv, "init": {"model": model}}), flush=True)
    for turn in script:
        line = sys.stdin.readline()
        if not line:
            break
        log.write(json.dumps({"input": line}) + "\n")
        log.flush()
        for record in turn.get("records", []):
            if isinstance(record, str):
                sys.stdout.write(record + "\n")
            else:
                sys.stdout.write(json.dumps(fill(record, conv)) + "\n")
        sys.stdout.flush()
        if turn.get("stderr"):
            sys.stderr.write(turn["stderr"])
            sys.stderr.flush()
        if turn.get("leave"):
            subprocess.Popen(turn["leave"], shell=True)
        if "exit" in turn:
            sys.exit(turn["exit"])
    # Stay for the next turn until the program closes the input.
    sys.stdin.read()
    if "--input-format" in args and os.path.exists(os.path.join(home, "linger")):
        time.sleep(60)


if __name__ == "__main__":
    main()
