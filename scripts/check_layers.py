#!/usr/bin/env python3
"""Checks that quarnel's libraries include each other only downwards, that only platform/ includes
the operating system's headers, and the conventions their headers keep (a wire dialect is passed
as ai::WireDialect).

Usage: check_layers.py [--root DIR] [--quiet]
Exit status: 0 when every rule holds, 1 on any violation, 2 on bad use or a bad table.
"""

# Layers, bottom to top: one line per library, "layer  folder".
# A library may include its own headers and those of any library on a lower layer.
# Libraries that share a layer are siblings and may not include each other.
LAYERS = """
1   platform
2   text
3   json
4   ai
5   state
6   accounts
6   console
7   agent
8   tools
8   lean
8   mcp
9   turn
10  session
11  render
12  app
13  transcript
14  screen
15  keys
16  tui
16  rpc
17  cli
"""

# Libraries that may never include each other even where the layers would allow it: the two
# front ends stay apart, so neither leans on the other's state.
APART = {"rpc": "render app transcript screen keys tui"}

# Every library's tests use tests/support, so it may lean only on the lowest layers.
TEST_SUPPORT = "tests/support"
TEST_SUPPORT_MAY_INCLUDE = "platform text json"

# The operating system's headers belong to platform/: every other library calls its interfaces.
# Tests and benchmarks may include them. A file listed here still includes one, for the reason
# given; an entry whose file no longer does is reported, so the list only shrinks.
SYSTEM_HEADERS_ALLOWED = {
    "screen/git_facts_files.cpp": "being reworked in its own change; its calls move to platform/ there",
    "session/task/task_command.cpp": "being reworked in its own change; its calls move to platform/ there",
}

# No library may hold more than this share (percent) of all library lines.
MAX_SHARE = 33.4

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# An include of one of the operating system's headers that platform/ wraps.
SYSTEM_HEADER = re.compile(r"^\s*#\s*include\s*<((?:unistd|fcntl|dirent|poll|signal|termios|pwd|spawn|sys/[a-z_]+)\.h)>")
# A wire dialect travels as ai::WireDialect: a parameter typed as its raw byte in a library header
# lets any number through and hides which dialect the callers mean.
DIALECT_BYTE = re.compile(r"\b(?:std::)?uint8_t\s+(\w*dialect)\s*(?:=[^,;(){}]*)?[,)]")
# Generated sources say so near the top; their includes and size are not anyone's design.
GENERATED = re.compile(r"(?i)do not edit|@generated|^\s*(?://|/\*)\s*(?:auto-?)?generated\b", re.M)
SOURCE_SUFFIXES = (".h", ".cpp")


class TableError(Exception):
    pass


def parse_table():
    layer = {}
    for number, raw in enumerate(LAYERS.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split()
        if len(fields) != 2 or not fields[0].isdigit() or "/" in fields[1]:
            raise TableError(f"LAYERS line {number}: want 'layer folder', got {raw.strip()!r}")
        if fields[1] in layer:
            raise TableError(f"LAYERS line {number}: {fields[1]} listed twice")
        layer[fields[1]] = int(fields[0])
    support = TEST_SUPPORT_MAY_INCLUDE.split()
    for name in support:
        if name not in layer:
            raise TableError(f"TEST_SUPPORT_MAY_INCLUDE names {name}, which is not in LAYERS")
    return layer, set(support)


def skipped_dir(name):
    return name == "build" or name.startswith(("build-", "build_", "."))


def sources(root, top):
    """Yields (relative path, text) for each hand-written .h/.cpp under root/top."""
    base = os.path.join(root, top)
    for here, dirs, files in os.walk(base):
        dirs[:] = sorted(d for d in dirs if not skipped_dir(d))
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(here, name)
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if GENERATED.search("\n".join(text.splitlines()[:5])):
                continue
            yield os.path.relpath(full, root).replace(os.sep, "/"), text


def count_lines(text):
    return text.count("\n") + (1 if text and not text.endswith("\n") else 0)


class Checker:
    def __init__(self, root, layer, support):
        self.root = root
        self.layer = layer
        self.support = support
        self.violations = []  # (path, line, message)
        self.conventions = []  # (path, line, message)
        self.system = []  # (path, line, message)
        self.edges = {}  # (from lib, to lib) -> first "path:line"
        self.exists_cache = {}

    def exists(self, rel):
        if rel not in self.exists_cache:
            self.exists_cache[rel] = os.path.isfile(os.path.join(self.root, rel))
        return self.exists_cache[rel]

    def target(self, path, written):
        """Classifies what an include names, resolving it as the compiler would:
        the including file's folder first, then the repo root."""
        folder = os.path.dirname(path)
        local = os.path.normpath(os.path.join(folder, written)).replace(os.sep, "/")
        if folder and not local.startswith("../") and self.exists(local):
            resolved = local
        else:
            resolved = os.path.normpath(written).replace(os.sep, "/")
        if resolved.startswith("../") or os.path.isabs(resolved):
            return None
        segments = resolved.split("/")
        if segments[0] in self.layer:
            return ("lib", segments[0])
        if len(segments) > 2 and segments[0] == "tests":
            if "/".join(segments[:2]) == TEST_SUPPORT:
                return ("support", TEST_SUPPORT)
            if segments[1] in self.layer:
                return ("testlib", segments[1])
        if self.exists(resolved):
            return ("unknown", resolved)
        return None  # a system or missing header: the compiler has its say

    def describe(self, kind, name):
        if kind == "lib":
            return f"{name} (layer {self.layer[name]})"
        if kind == "testlib":
            return f"tests/{name} (layer {self.layer[name]})"
        if kind == "support":
            return f"{name} (test code)"
        return f"{name} (unknown library)"

    def downward(self, own, other):
        if other in APART.get(own, "").split() or own in APART.get(other, "").split():
            return "kept apart"
        if other == own or self.layer[other] < self.layer[own]:
            return None
        return "sibling" if self.layer[other] == self.layer[own] else "upward"

    def check_file(self, path, text, role, lib):
        """role: 'lib' for library code, 'test' for tests/<lib>, 'support' for tests/support."""
        if role == "lib":
            source = f"{lib} (layer {self.layer[lib]})"
        elif role == "test":
            source = f"tests/{lib} (layer {self.layer[lib]})"
        else:
            source = f"{TEST_SUPPORT} (may include {', '.join(sorted(self.support, key=self.layer.get))})"
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            written = match.group(1)
            found = self.target(path, written)
            if found is None:
                continue
            kind, name = found
            why = None
            if kind == "unknown":
                why = "not in a listed library"
            elif role == "lib":
                if kind == "lib":
                    if name != lib:
                        self.edges.setdefault((lib, name), f"{path}:{number}")
                    why = self.downward(lib, name)
                else:
                    why = "library code includes tests"
            elif role == "test":
                if kind in ("lib", "testlib"):
                    why = self.downward(lib, name)
            else:
                if kind == "testlib" or (kind == "lib" and name not in self.support):
                    why = "not allowed for tests/support"
            if why:
                self.violations.append(
                    (path, number, f"includes {self.describe(kind, name)} from {source}: {why}, \"{written}\""))

    def check_system_headers(self, path, text):
        """Library code outside platform/ includes no header of the operating system."""
        allowed = path in SYSTEM_HEADERS_ALLOWED
        found = False
        for number, line in enumerate(text.splitlines(), 1):
            match = SYSTEM_HEADER.match(line)
            if not match:
                continue
            found = True
            if not allowed:
                self.system.append((path, number, f"includes <{match.group(1)}> outside platform/: "
                                                  f"call a platform/ interface instead"))
        if allowed and not found:
            self.system.append((path, 1, "includes no system header any more: take it off SYSTEM_HEADERS_ALLOWED"))

    def check_conventions(self, path, text):
        """Library headers: a wire dialect is a parameter of type ai::WireDialect."""
        if not path.endswith(".h"):
            return
        # Line comments blanked so a comment that names the byte is not a parameter.
        code = "\n".join(line.split("//", 1)[0] for line in text.splitlines())
        for match in DIALECT_BYTE.finditer(code):
            number = code.count("\n", 0, match.start()) + 1
            self.conventions.append(
                (path, number, f"parameter {match.group(1)} is a uint8_t: take ai::WireDialect"))

    def cycles(self, limit=20):
        """Simple cycles of the library graph, each started at its lowest table position."""
        order = {name: i for i, name in enumerate(self.layer)}
        succ = {}
        for a, b in self.edges:
            succ.setdefault(a, []).append(b)
        for a in succ:
            succ[a].sort(key=order.get)
        found = []
        for start in sorted(succ, key=order.get):
            stack = [(start, [start])]
            while stack and len(found) < limit:
                node, path = stack.pop()
                for nxt in reversed(succ.get(node, [])):
                    if nxt == start:
                        found.append(path + [start])
                    elif order[nxt] > order[start] and nxt not in path:
                        stack.append((nxt, path + [nxt]))
        return found[:limit]


def main(argv):
    parser = argparse.ArgumentParser(description="Checks that libraries include only lower layers.")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="repository root (default: the parent of scripts/)")
    parser.add_argument("--quiet", action="store_true", help="print only violations")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.root):
        print(f"check_layers: no such folder: {args.root}", file=sys.stderr)
        return 2
    try:
        layer, support = parse_table()
    except TableError as e:
        print(f"check_layers: table: {e}", file=sys.stderr)
        return 2

    root = os.path.abspath(args.root)
    checker = Checker(root, layer, support)
    lines = {}
    # A library folder the move has not created yet is skipped.
    present = [lib for lib in layer if os.path.isdir(os.path.join(root, lib))]
    for lib in present:
        lines[lib] = 0
        for path, text in sources(root, lib):
            lines[lib] += count_lines(text)
            checker.check_file(path, text, "lib", lib)
            checker.check_conventions(path, text)
            if lib != "platform":
                checker.check_system_headers(path, text)
    for lib in layer:
        if os.path.isdir(os.path.join(root, "tests", lib)):
            for path, text in sources(root, f"tests/{lib}"):
                checker.check_file(path, text, "test", lib)
    if os.path.isdir(os.path.join(root, TEST_SUPPORT)):
        for path, text in sources(root, TEST_SUPPORT):
            checker.check_file(path, text, "support", None)

    report = [f"{p}:{n}: {m}" for p, n, m in sorted(checker.violations)]
    report += [f"{p}:{n}: {m}" for p, n, m in sorted(checker.conventions)]
    report += [f"{p}:{n}: {m}" for p, n, m in sorted(checker.system)]
    for cycle in checker.cycles():
        report.append("cycle: " + " -> ".join(cycle))
        for a, b in zip(cycle, cycle[1:]):
            report.append(f"  {a} -> {b}: {checker.edges[(a, b)]}")
    total = sum(lines.values())
    for lib in present:
        share = 100.0 * lines[lib] / total if total else 0.0
        if share > MAX_SHARE:
            report.append(f"size: {lib} holds {share:.1f}% of library lines "
                          f"({lines[lib]} of {total}), more than {MAX_SHARE}%")

    if not args.quiet:
        for lib in present:
            share = 100.0 * lines[lib] / total if total else 0.0
            below = [o for o in layer if layer[o] < layer[lib]]
            print(f"{lib:<9} {lines[lib]:>7}  {share:5.1f}%  may include: {', '.join(below) or '-'}")
        absent = [lib for lib in layer if lib not in lines]
        if absent:
            print(f"absent (skipped): {', '.join(absent)}")
    for line in report:
        print(line)
    if not args.quiet:
        count = len(checker.violations)
        print("layers: ok" if not report else f"layers: {count} include violation(s), "
              f"{len(checker.cycles())} cycle(s), {sum(l.startswith('size:') for l in report)} size violation(s), "
              f"{len(checker.conventions)} convention violation(s), "
              f"{len(checker.system)} system header violation(s)")
    return 1 if report else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
