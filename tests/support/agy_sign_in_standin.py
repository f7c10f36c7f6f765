"""A stand-in of the agy program's sign-in for the tests that sign an agy-cli slot in: the
sign-in writes a token into the home agy is given, `usage --json` proves it and `models` lists
two models. agy gets only an allow-listed environment, so the stand-in reads its behaviour from
files beside it: agy.email (the account it signs in), agy.mode ("fail": the sign-in fails) and
appends what it was asked to agy.log ("ARGS|HOME" a line)."""
import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))


def read(name, default=""):
    try:
        return open(os.path.join(here, name)).read().strip()
    except OSError:
        return default


args = sys.argv[1:]
home = os.environ.get("HOME", "")
with open(os.path.join(here, "agy.log"), "a") as log:
    log.write(" ".join(args) + "|" + home + "\n")
if args == ["acp", "--login"]:
    print("agy stand-in: signing in", flush=True)
    if read("agy.mode") == "fail":
        sys.exit(3)
    d = os.path.join(home, ".gemini", "antigravity-cli")
    os.makedirs(d, exist_ok=True)
    token = {"token": {"access_token": "ya29.x", "refresh_token": "1//r", "expiry": "2099-01-01T00:00:00Z"},
             "id_token_email": read("agy.email", "john@example.com")}
    open(os.path.join(d, "antigravity-oauth-token"), "w").write(json.dumps(token))
    sys.exit(0)
if args == ["usage", "--json"]:
    bucket = {"window": "weekly", "remaining_fraction": 0.25, "reset_time": "2099-01-01T00:00:00Z"}
    print(json.dumps({"status": "SUCCESS", "command": {"name": "usage", "data": {
        "groups": [{"name": "Claude and GPT models", "buckets": [bucket]}]}}}))
    sys.exit(0)
if args == ["models"]:
    print("gemini-3-pro\tGemini 3 Pro\nclaude-sonnet-4.5")
    sys.exit(0)
if args == ["--version"]:
    print("agy 1.4.2")
    sys.exit(0)
sys.exit(9)
