#!/usr/bin/env python3
# A stand-in for the codex program: `login --with-api-key` (the key on stdin) and `login`
# write auth.json in CODEX_HOME as codex does (0600), `login status` reads it back, `logout`
# removes it. `login` signs in as FAKE_CODEX_EMAIL (no e-mail claim when it is empty) and fails
# with FAKE_CODEX_FAIL; FAKE_CODEX_MODE (octal) is the mode auth.json is left with. Every call is
# logged to FAKE_CODEX_LOG when set.
import base64
import json
import os
import sys
import time


def b64(data):
    return base64.urlsafe_b64encode(json.dumps(data).encode()).rstrip(b"=").decode()


def jwt(payload):
    return b64({"alg": "none"}) + "." + b64(payload) + ".sig"


def write_auth(home, data):
    os.makedirs(home, exist_ok=True)
    path = os.path.join(home, "auth.json")
    temp = path + ".tmp"
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as out:
        json.dump(data, out, indent=2)
    os.replace(temp, path)
    if os.environ.get("FAKE_CODEX_MODE"):
        os.chmod(path, int(os.environ["FAKE_CODEX_MODE"], 8))


def main():
    args = sys.argv[1:]
    home = os.environ.get("CODEX_HOME") or os.path.join(os.environ["HOME"], ".codex")
    log = os.environ.get("FAKE_CODEX_LOG")
    if log:
        with open(log, "a") as out:
            names = sorted(k for k in os.environ if k.endswith("_API_KEY") or k == "CODEX_HOME")
            out.write(json.dumps({"argv": args, "home": home, "env": names}) + "\n")
    if args[:2] == ["login", "--with-api-key"]:
        key = sys.stdin.read().strip()
        write_auth(home, {"auth_mode": "apikey", "OPENAI_API_KEY": key, "tokens": None, "last_refresh": None})
        print("Successfully logged in")
        return 0
    if args[:2] == ["login", "status"]:
        try:
            with open(os.path.join(home, "auth.json")) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print("Not logged in", e, file=sys.stderr)
            return 1
        if data.get("OPENAI_API_KEY"):
            print("Logged in using an API key")
            return 0
        tokens = data.get("tokens") or {}
        if tokens.get("access_token") and tokens.get("refresh_token") and data.get("last_refresh"):
            print("Logged in using ChatGPT")
            return 0
        print("Not logged in", file=sys.stderr)
        return 1
    if args and args[0] == "login":
        if os.environ.get("FAKE_CODEX_FAIL"):
            print("login failed", file=sys.stderr)
            return 3
        email = os.environ.get("FAKE_CODEX_EMAIL", "person@example.com")
        claims = {"chatgpt_account_id": "acct-1"}
        if email:
            claims["email"] = email
        exp = int(time.time()) + 3600
        write_auth(home, {
            "OPENAI_API_KEY": None,
            "tokens": {"id_token": jwt(claims), "access_token": jwt({"exp": exp}),
                       "refresh_token": "rt-" + (email or "none"), "account_id": "acct-1"},
            "last_refresh": "2026-01-01T00:00:00.000Z",
        })
        print("Successfully logged in")
        return 0
    if args and args[0] == "logout":
        try:
            os.remove(os.path.join(home, "auth.json"))
        except OSError:
            pass
        return 0
    print("fake codex: unknown arguments", args, file=sys.stderr)
    return 2


sys.exit(main())
