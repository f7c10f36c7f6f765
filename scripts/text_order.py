#!/usr/bin/env python3
"""Writes the linker's order script for quarnel's code (cmake/text-order.ld).

Short runs of the program (`--version`, a one-shot turn over a recorded answer, a one-shot turn
against a provider on loopback, the terminal UI waiting for its first key) are run under
callgrind in a scratch home; the functions each run executed are listed, a run's new ones after
those of the runs before it, so start-up code comes first and the code of every short run lies
together ahead of the rest of the text. Within a run the functions keep the order they have in
the given program. The program must be an optimised build compiled with -ffunction-sections
(every function in a section `.text.NAME`) and linked without the order script
(-DQUARNEL_TEXT_ORDER=OFF: valgrind names only the functions inside `.text`); the list names
sections, so a function renamed or gone later is simply not matched and the link goes on
without it.

Usage: text_order.py PROGRAM [--objects DIR] [--out FILE]
                                             writes the script (default cmake/text-order.ld);
                                             with the build folder DIR, each function's own
                                             input sections are read from its objects, else
                                             the sections it may be in are all named
       text_order.py --data PROGRAM [--out FILE]
                                             writes the script of the zero-filled variables
                                             (default cmake/data-order.ld): those `--version`
                                             reads or writes (the destructors run at exit
                                             read theirs), recorded under valgrind's lackey,
                                             placed together at the start of `.bss`, so a
                                             short run faults in fewer of its pages
       text_order.py --check FILE [PROGRAM]  checks either script's form; with PROGRAM, also
                                             says how many of its functions the program still has
Exit status: 0 done, 1 a run failed or the script is malformed, 2 bad use.
"""

import bisect
import http.server
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUT = os.path.join(ROOT, "cmake", "text-order.ld")
OUTPUT_SECTION = ".text.used"
DEFAULT_DATA_OUT = os.path.join(ROOT, "cmake", "data-order.ld")
DATA_OUTPUT_SECTION = ".bss.used"
# Where valgrind loads a position-independent program; checked against the entry point.
VALGRIND_PIE_BASE = 0x108000

REPLAY_ANSWER = (
    'event: message_start\n'
    'data: {"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":5,"output_tokens":1}}}\n\n'
    'event: content_block_start\n'
    'data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}\n\n'
    'event: content_block_delta\n'
    'data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Done."}}\n\n'
    'event: content_block_stop\n'
    'data: {"type":"content_block_stop","index":0}\n\n'
    'event: message_delta\n'
    'data: {"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}}\n\n'
    'event: message_stop\n'
    'data: {"type":"message_stop"}\n\n')

CHAT_ANSWER = (
    'data: {"id":"c1","object":"chat.completion.chunk","model":"test-model",'
    '"choices":[{"index":0,"delta":{"role":"assistant","content":"Done."}}]}\n\n'
    'data: {"id":"c1","object":"chat.completion.chunk","model":"test-model",'
    '"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],'
    '"usage":{"prompt_tokens":12,"completion_tokens":2,"total_tokens":14}}\n\n'
    'data: [DONE]\n\n')



def numbered_answer(lines):
    """A chat-completions stream of `lines` numbered answer lines in chunks of 25, the shape of a
    long answer the terminal UI draws."""
    stream = ""
    for first in range(0, lines, 25):
        content = "".join("answer line %d of the long transcript\\n" % i for i in range(first, min(lines, first + 25)))
        stream += ('data: {"id":"c1","object":"chat.completion.chunk","model":"test-model",'
                   '"choices":[{"index":0,"delta":{"content":"%s"}}]}\n\n' % content)
    return stream + CHAT_ANSWER


UI_ANSWER = numbered_answer(200)


class Provider(http.server.BaseHTTPRequestHandler):
    """Chat completions on loopback: a POST gets the one short answer, or on the UI's path
    (`/ui/...`) the long one."""

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        self.rfile.read(length)
        body = (UI_ANSWER if self.path.startswith("/ui/") else CHAT_ANSWER).encode()
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.send_header("content-length", str(len(body)))
        self.send_header("connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.send_response(404)
        self.send_header("content-length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def scratch_env(home):
    env = {
        "HOME": os.path.join(home, "home"),
        "XDG_CONFIG_HOME": os.path.join(home, "home", ".config"),
        "XDG_DATA_HOME": os.path.join(home, "home", ".local", "share"),
        "XDG_STATE_HOME": os.path.join(home, "home", ".local", "state"),
        "XDG_CACHE_HOME": os.path.join(home, "home", ".cache"),
        "PATH": "/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "TERM": "dumb",
    }
    os.makedirs(env["HOME"], exist_ok=True)
    return env


def callgrind_command(program, out, args):
    return ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "--compress-strings=no",
            "--compress-pos=no", "--dump-line=no", "--demangle=no", "--trace-children=no", program] + args


def run_plain(program, out, args, env, cwd):
    done = subprocess.run(callgrind_command(program, out, args), env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
    if done.returncode != 0:
        raise RuntimeError("`%s` ended with %d: %s" % (" ".join(args), done.returncode, done.stderr.decode()[-400:]))


def run_tui(program, out, env, cwd, args=(), prompt=None):
    """The terminal UI in a pseudo-terminal of 100 x 30 until its input row is drawn and it has
    been idle 15 s (under callgrind: the first moments of its background work), or with `prompt`,
    typed key by key once the input row is drawn, until the answer came and it has been quiet
    15 s, the terminal then made 140 x 40 and left quiet as long again; then Ctrl+D ends it."""
    env = dict(env, TERM="xterm-256color")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execvpe("valgrind", callgrind_command(program, out, list(args)), env)
    import fcntl
    import struct
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    os.kill(pid, signal.SIGWINCH)
    seen = b""
    drawn_at = None
    resized = False
    deadline = time.monotonic() + 180
    ended = False
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                ended = True
                break
            seen += chunk
            # Answers the terminal's questions a real terminal answers (cursor place, colours).
            if b"\x1b[6n" in chunk:
                os.write(fd, b"\x1b[1;1R")
        if drawn_at is None and "\u203a".encode() in seen:
            drawn_at = time.monotonic()
            if prompt is not None:
                time.sleep(1)
                for key in prompt:
                    os.write(fd, key.encode())
                    time.sleep(0.2)
                os.write(fd, b"\r")
        if ready and prompt is not None and drawn_at is not None:
            drawn_at = time.monotonic()  # the quiet is counted from the last output
        if drawn_at is not None and time.monotonic() - drawn_at > 15:
            if prompt is None or resized:
                break
            fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 140, 0, 0))
            os.kill(pid, signal.SIGWINCH)
            resized = True
            drawn_at = time.monotonic()
    if not ended:
        os.write(fd, b"\x04")
        stop_at = time.monotonic() + 60
        while time.monotonic() < stop_at:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    if not os.read(fd, 65536):
                        break
                except OSError:
                    break
        else:
            os.kill(pid, signal.SIGTERM)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    if drawn_at is None:
        raise RuntimeError("the terminal UI drew no input row (status %d)" % status)


def section_present(program, name):
    listed = subprocess.run(["readelf", "-SW", program], capture_output=True, text=True, check=True).stdout
    return any(line.split("]", 1)[-1].split()[:1] == [name] for line in listed.splitlines() if "]" in line)


def program_functions(program):
    """The program's function symbols in address order, and those with a split-off cold part."""
    listed = subprocess.run(["nm", "--defined-only", "-n", program], capture_output=True, text=True, check=True)
    names = []
    for line in listed.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwW":
            names.append(parts[2])
    return names


# The static libraries linked into the program, compiled without a section per function: a
# function of theirs is placed by the `.text` of the archive member that holds it.
ARCHIVES = ["libstdc++.a", "libgcc.a", "libgcc_eh.a", "libre2.a"]


def archive_members():
    """Function name -> "*ARCHIVE:MEMBER" for the archives above that the compiler finds, where
    that member has code in its plain `.text` (libstdc++ has a section per function already)."""
    members = {}
    for archive in ARCHIVES:
        found = subprocess.run(["g++", "-print-file-name=" + archive], capture_output=True, text=True).stdout.strip()
        if not os.path.isabs(found) or not os.path.exists(found):
            continue
        with_text = set()
        member = None
        for line in subprocess.run(["size", "-A", found], capture_output=True, text=True).stdout.splitlines():
            if " (ex " in line:
                member = line.split(" (ex ")[0].strip()
            elif line.startswith(".text ") and int(line.split()[1]) > 0:
                with_text.add(member)
        listed = subprocess.run(["nm", "-A", "--defined-only", found], capture_output=True, text=True).stdout
        for line in listed.splitlines():
            parts = line.rsplit(None, 2)
            if len(parts) != 3 or parts[1] not in "tT":
                continue
            where = parts[0].rsplit(":", 2)
            if len(where) == 3 and where[1] in with_text:
                members.setdefault(parts[2], "*%s:%s" % (archive, where[1]))
    return members


# Sections that hold the code of more than one function of an object.
SHARED_SECTIONS = {".text", ".text.unlikely", ".text.startup", ".text.exit", ".text.hot"}
SYMBOL = re.compile(r"^[0-9a-f]+ (.{7}) (\S+)\t[0-9a-f]+ (?:\.hidden )?(\S+)$")


def object_sections(objects_dir):
    """Function name -> the input sections and archive members that hold it, read from the
    build's objects (compiled with a section per function) and the archives above."""
    files = []
    for top, _, names in os.walk(objects_dir):
        files += [os.path.join(top, n) for n in names if n.endswith(".o")]
    for archive in ARCHIVES:
        found = subprocess.run(["g++", "-print-file-name=" + archive], capture_output=True, text=True).stdout.strip()
        if os.path.isabs(found) and os.path.exists(found):
            files.append(found)
    where = {}
    for start in range(0, len(files), 200):
        listed = subprocess.run(["objdump", "-t"] + files[start:start + 200], capture_output=True, text=True).stdout
        archive = None
        member = None
        for line in listed.splitlines():
            if line.startswith("In archive "):
                archive = os.path.basename(line[len("In archive "):].rstrip(":"))
                continue
            if ":     file format " in line:
                named = line.split(":     file format ")[0]
                member = os.path.basename(named)
                if "/" in named:
                    archive = None  # a plain object of the build, named by its path
                continue
            m = SYMBOL.match(line)
            if not m:
                continue
            if "F" not in m.group(1) or not m.group(2).startswith(".text"):
                continue
            section = m.group(2)
            if section.endswith("." + m.group(3)) or section.endswith("." + m.group(3)[:-len(".cold")]):
                entry = "*(%s)" % section
            elif archive is not None:  # a section shared by the member's functions
                entry = "*%s:%s(%s)" % (archive, member, section)
            elif section not in SHARED_SECTIONS:
                # Another name of the function the section is named after: a complete-object
                # constructor or destructor lives in its base-object twin's section.
                entry = "*(%s)" % section
            else:
                continue
            kept = where.setdefault(m.group(3), [])
            if entry not in kept:
                kept.append(entry)
    return where


def executed(callgrind_file, program):
    """The names of the program's own functions that a callgrind run executed."""
    own = os.path.realpath(program)
    names = set()
    current_object = None
    with open(callgrind_file, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            if line.startswith("ob="):
                current_object = os.path.realpath(line[3:].strip())
            elif line.startswith("fn=") and current_object == own:
                names.add(line[3:].strip())
    return names


def sections_of(name, split):
    """The input sections the function `name` may be in under -ffunction-sections."""
    if name.endswith(".cold"):
        return [".text.unlikely." + name[:-5]]
    found = [".text." + name, ".text.startup." + name, ".text.exit." + name]
    if name not in split:  # wholly cold functions live under .text.unlikely
        found.append(".text.unlikely." + name)
    return found


def write_script(out, groups, split, members, sections=None):
    lines = [
        "/* The functions short runs of quarnel execute, placed first in the code, the start-up's",
        "   ahead of a one-shot turn's and the terminal UI's. Generated by scripts/text_order.py",
        "   from recorded runs; a section named here that no longer exists is skipped. */",
        "SECTIONS",
        "{",
        "  %s :" % OUTPUT_SECTION,
        "  {",
    ]
    placed = set()
    for title, names in groups:
        lines.append("    /* %s */" % title)
        for name in names:
            if sections is not None:
                found = sections.get(name, [])
            else:
                found = ["*(%s)" % " ".join(sections_of(name, split))]
                if name in members:
                    found.append("%s(.text)" % members[name])
            for entry in found:
                if entry not in placed:
                    placed.add(entry)
                    lines.append("    " + entry)
    lines += ["  }", "}", "INSERT BEFORE .text;", ""]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def section_range(program, name):
    """The address and size of the program's section `name`, or none."""
    listed = subprocess.run(["readelf", "-SW", program], capture_output=True, text=True, check=True).stdout
    for line in listed.splitlines():
        fields = line.split("]", 1)[-1].split()
        if "]" in line and fields[:1] == [name] and len(fields) >= 5:
            return int(fields[2], 16), int(fields[4], 16)
    return None


def touched_variables(program, env, cwd):
    """The program's own zero-filled variables (in `.bss`, by symbol) that `--version` reads or writes, in
    address order, recorded under lackey."""
    # A program already laid out by this script holds them in its own section ahead of `.bss`.
    ranges = [r for r in (section_range(program, DATA_OUTPUT_SECTION), section_range(program, ".bss")) if r]
    if not ranges:
        return []
    bss = (min(r[0] for r in ranges), max(r[0] + r[1] for r in ranges) - min(r[0] for r in ranges))
    header = subprocess.run(["readelf", "-hW", program], capture_output=True, text=True, check=True).stdout
    entry = int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", header).group(1), 16)
    symbols = []
    listed = subprocess.run(["nm", "-S", "--defined-only", "-n", program], capture_output=True, text=True, check=True)
    for line in listed.stdout.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "bBdDuvV" and "@" not in parts[3]:
            address, size = int(parts[0], 16), int(parts[1], 16)
            if bss[0] <= address < bss[0] + bss[1] and size > 0:
                symbols.append((address, size, parts[3]))
    read_fd, write_fd = os.pipe()
    done = subprocess.Popen(["valgrind", "--tool=lackey", "--trace-mem=yes", "--log-fd=%d" % write_fd, program,
                             "--version"], env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, pass_fds=(write_fd,))
    os.close(write_fd)
    first = "I  %08x," % (entry + VALGRIND_PIE_BASE)
    entered = False
    touched = set()
    with os.fdopen(read_fd, encoding="ascii", errors="replace") as trace:
        for line in trace:
            if not entered and line.startswith(first):
                entered = True
            # A read of a page nothing wrote faults too: the exit's destructors only read theirs.
            if line[:2] in (" L", " S", " M"):
                address = int(line[3:].split(",", 1)[0], 16) - VALGRIND_PIE_BASE
                if bss[0] <= address < bss[0] + bss[1]:
                    touched.add(address)
    if done.wait(timeout=300) != 0:
        raise RuntimeError("`--version` under lackey ended with %d" % done.returncode)
    if not entered:
        raise RuntimeError("valgrind did not load the program at 0x%x" % VALGRIND_PIE_BASE)
    starts = [a for a, _, _ in symbols]
    names = []
    for address in sorted(touched):
        at = bisect.bisect_right(starts, address) - 1
        if at >= 0 and address < symbols[at][0] + symbols[at][1] and symbols[at][2] not in names:
            names.append(symbols[at][2])
    return names


def write_data_script(out, names):
    lines = [
        "/* The zero-filled variables a short run reads or writes, placed together at the start of",
        "   .bss so it faults in few of its pages. Generated by scripts/text_order.py --data from",
        "   a recorded run; a section named here that no longer exists is skipped. */",
        "SECTIONS",
        "{",
        "  %s :" % DATA_OUTPUT_SECTION,
        "  {",
    ]
    lines += ["    *(.bss.%s)" % name for name in names]
    lines += ["  }", "}", "INSERT BEFORE .bss;", ""]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def data_main(argv):
    if not argv or argv[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(argv[0])
    out = DEFAULT_DATA_OUT
    if len(argv) == 3 and argv[1] == "--out":
        out = os.path.abspath(argv[2])
    elif len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    if not shutil.which("valgrind"):
        print("text_order.py needs valgrind", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="quarnel-order-") as scratch:
        work = os.path.join(scratch, "work")
        os.makedirs(work)
        names = touched_variables(program, scratch_env(scratch), work)
    print("start-up: --version: %d zero-filled variables touched" % len(names))
    write_data_script(out, names)
    return check(out)


ENTRY = re.compile(r"^    \*\((\.text\.[^\s()*]+)( \.text\.[^\s()*]+)*\)$")
MEMBER = re.compile(r"^    \*[A-Za-z0-9_+.-]+\.a:[A-Za-z0-9_+.-]+\(\.text[^\s()*]*\)$")
DATA_ENTRY = re.compile(r"^    \*\(\.bss\.[^\s()*]+\)$")


def check(path, program=None):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    body = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    lines = [l for l in body.splitlines() if l.strip()]
    data = lines[2:3] == ["  %s :" % DATA_OUTPUT_SECTION]
    expected_head = ["SECTIONS", "{", "  %s :" % (DATA_OUTPUT_SECTION if data else OUTPUT_SECTION), "  {"]
    expected_tail = ["  }", "}", "INSERT BEFORE .bss;" if data else "INSERT BEFORE .text;"]
    if lines[:4] != expected_head or lines[-3:] != expected_tail:
        print("%s: not the order script's form" % path, file=sys.stderr)
        return 1
    entries = lines[4:-3]
    if data:
        bad = [l for l in entries if not DATA_ENTRY.match(l)]
    else:
        bad = [l for l in entries if not ENTRY.match(l) and not MEMBER.match(l)]
    if bad:
        print("%s: malformed line: %s" % (path, bad[0].strip()), file=sys.stderr)
        return 1
    # The release link passes the script to the system's linker: a small program linked with it
    # must still start.
    with tempfile.TemporaryDirectory(prefix="quarnel-order-check-") as scratch:
        source = os.path.join(scratch, "probe.c")
        with open(source, "w") as f:
            f.write("int main(void) { return 0; }\n")
        probe = os.path.join(scratch, "probe")
        linked = subprocess.run(["cc", "-O2", "-fPIE", "-pie", "-ffunction-sections", source, "-o", probe,
                                 "-Wl,-T," + os.path.abspath(path)], capture_output=True, text=True)
        if linked.returncode != 0 or subprocess.run([probe]).returncode != 0:
            print("%s: the linker does not take it: %s" % (path, linked.stderr.strip()[-300:]), file=sys.stderr)
            return 1
    if program and data:
        listed = subprocess.run(["nm", "--defined-only", program], capture_output=True, text=True, check=True)
        have = {line.split()[-1] for line in listed.stdout.splitlines() if line.split()}
        kept = sum(1 for l in entries if l.strip()[len("*(.bss."):-1] in have)
        print("%d of %d listed variables are in %s" % (kept, len(entries), program))
    elif program:
        have = set(program_functions(program))
        names = []
        for l in entries:
            if ENTRY.match(l):
                name = ENTRY.match(l).group(1)[len(".text."):]
                for prefix in ("startup.", "exit.", "unlikely.", "hot."):
                    if name.startswith(prefix) and name[len(prefix):] in have:
                        name = name[len(prefix):]
                names.append(name)
        kept = sum(1 for n in names if n in have or n + ".cold" in have)
        print("%d of %d listed functions are in %s" % (kept, len(names), program))
    return 0


def main(argv):
    if len(argv) >= 2 and argv[0] == "--check":
        return check(argv[1], argv[2] if len(argv) > 2 else None)
    if argv and argv[0] == "--data":
        return data_main(argv[1:])
    if not argv or argv[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(argv[0])
    out = DEFAULT_OUT
    objects = None
    rest = argv[1:]
    while rest:
        if len(rest) >= 2 and rest[0] == "--out":
            out = os.path.abspath(rest[1])
        elif len(rest) >= 2 and rest[0] == "--objects":
            objects = os.path.abspath(rest[1])
        else:
            print(__doc__, file=sys.stderr)
            return 2
        rest = rest[2:]
    if not shutil.which("valgrind"):
        print("text_order.py needs valgrind", file=sys.stderr)
        return 1

    if section_present(program, OUTPUT_SECTION):
        print("%s is already laid out by an order script, whose functions valgrind cannot name: "
              "give a program built with -DQUARNEL_TEXT_ORDER=OFF" % program, file=sys.stderr)
        return 1
    order = program_functions(program)
    split = {n[:-5] for n in order if n.endswith(".cold")}
    place = {n: i for i, n in enumerate(order)}
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Provider)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/v1/chat/completions" % server.server_address[1]
    groups = []
    taken = set()
    with tempfile.TemporaryDirectory(prefix="quarnel-order-") as scratch:
        answer = os.path.join(scratch, "answer.txt")
        with open(answer, "w") as f:
            f.write(REPLAY_ANSWER)
        work = os.path.join(scratch, "work")
        os.makedirs(work)
        env = scratch_env(scratch)
        provider_env = dict(env, OPENAI_API_KEY="sk-order")
        plain = [
            ("start-up: --version", ["--version"], env),
            ("a one-shot turn over a recorded answer", ["-p", "x", "--replay", answer], env),
            ("a one-shot turn against a provider on loopback",
             ["-p", "x", "--model", "test-model@openai", "--url", url], provider_env),
        ]
        runs = [(title, lambda out, a=args, e=run_env: run_plain(program, out, a, e, work))
                for title, args, run_env in plain]
        runs.append(("the terminal UI until its first key", lambda out: run_tui(program, out, env, work)))
        ui_env = dict(provider_env, QUARNEL_BASE_URL=url.replace("/v1/", "/ui/v1/"))
        runs.append(("the terminal UI drawing a long answer",
                     lambda out: run_tui(program, out, ui_env, work, ["--model", "test-model@openai"], "say hello!")))
        for n, (title, run) in enumerate(runs):
            run(os.path.join(scratch, "callgrind.%d" % n))
            names = set()
            for produced in os.listdir(scratch):  # one file per thread or process dump
                if produced.startswith("callgrind.%d" % n):
                    names |= executed(os.path.join(scratch, produced), program)
            fresh = sorted((x for x in names - taken if x in place), key=place.get)
            taken |= set(fresh)
            groups.append((title, fresh))
            print("%s: %d functions, %d new" % (title, len(names), len(fresh)))
    server.shutdown()
    write_script(out, groups, split, archive_members(), object_sections(objects) if objects else None)
    return check(out)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
