#!/usr/bin/env python3
"""Ranks the project's headers by what they cost the optimised build's files that include them.

For each header reached by at least MIN source files (directly or through other headers, from the
preprocessor's dependency lists), a file holding only `#include "H"` is compiled with the
optimised build's options and its standard-header precompiled header, and so is a file holding
only H's own include lines: the first is what including H costs a file, the difference H's own
share (what H itself declares and instantiates, beside what it includes). Each is measured as
the compiler's CPU-seconds and its garbage-collected memory (-ftime-report's total), which moves
little with the machine's load and follows the front end's work. Headers are ranked by own
memory times includers; the ranking is printed as a table.

Usage: header_cost.py BUILD [--min N] [--jobs N] [--top N] [--json FILE]
    BUILD: an optimised build folder configured with compile_commands.json and its precompiled
    header built (ninja -C BUILD platform/CMakeFiles/quarnel_pch.dir/cmake_pch.hxx.gch).
"""
import argparse
import collections
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s')
TOTAL = re.compile(r'TOTAL\s*:.*?(\d+)([kM])\s*$', re.M)


def dependency_lists(commands, jobs):
    """Per source file of the tree, the project headers it reaches."""
    def one(entry):
        args = shlex.split(entry['command'])
        kept = []
        skip = 0
        for arg in args:
            if skip:
                skip -= 1
            elif arg in ('-o', '-include', '-c'):
                skip = 1
            elif not arg.startswith('-W'):
                kept.append(arg)
        result = subprocess.run(kept + ['-MM', '-MF', '-', entry['file']], cwd=entry['directory'],
                                capture_output=True, text=True)
        source = os.path.relpath(entry['file'], ROOT)
        if result.returncode != 0 or ':' not in result.stdout:
            return source, []
        names = result.stdout.replace('\\\n', ' ').split(':', 1)[1].split()[1:]
        headers = set()
        for name in names:
            path = os.path.relpath(os.path.normpath(os.path.join(entry['directory'], name)), ROOT)
            if not path.startswith('..') and not path.startswith('build'):
                headers.add(path)
        return source, sorted(headers)
    with ThreadPoolExecutor(jobs) as pool:
        return dict(pool.map(one, [e for e in commands if e['file'].startswith(ROOT + '/')
                                   and not os.path.relpath(e['file'], ROOT).startswith('build')]))


def compile_cost(flags, text, scratch, name):
    source = os.path.join(scratch, name + '.cpp')
    with open(source, 'w') as out:
        out.write(text)
    process = subprocess.Popen(flags + ['-ftime-report', '-c', source, '-o', '/dev/null'],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    report = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    match = TOTAL.search(report)
    memory = int(match.group(1)) / (1 if match.group(2) == 'M' else 1024) if match else float('nan')
    return usage.ru_utime + usage.ru_stime, memory, status


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('build')
    parser.add_argument('--min', type=int, default=3, help='least number of including files')
    parser.add_argument('--jobs', type=int, default=4)
    parser.add_argument('--top', type=int, default=40)
    parser.add_argument('--json', help='also write every figure here')
    options = parser.parse_args()

    commands = json.load(open(os.path.join(options.build, 'compile_commands.json')))
    pch = os.path.join(os.path.abspath(options.build), 'platform/CMakeFiles/quarnel_pch.dir/cmake_pch.hxx')
    if not os.path.exists(pch + '.gch'):
        sys.exit(f'header_cost.py: the precompiled header {pch}.gch is not built')
    sample = next(e for e in commands if '-include' in e['command'])
    args = shlex.split(sample['command'])
    flags = [args[0]] + [a for a in args[1:] if a.startswith(('-I', '-O', '-D', '-std', '--param', '-f', '-pthread'))]
    flags += ['-include', pch]

    deps = dependency_lists(commands, options.jobs)
    includers = collections.Counter(h for headers in deps.values() for h in headers)
    headers = sorted(h for h, n in includers.items() if n >= options.min and h.endswith('.h'))

    with tempfile.TemporaryDirectory(prefix='header-cost-') as scratch:
        def one(header):
            own_includes = ''.join(line for line in open(os.path.join(ROOT, header)) if INCLUDE.match(line))
            key = header.replace('/', '__')
            whole = compile_cost(flags, f'#include "{header}"\n', scratch, key + '.whole')
            parts = compile_cost(flags, own_includes, scratch, key + '.parts')
            return header, whole, parts
        empty = compile_cost(flags, '\n', scratch, 'empty')
        with ThreadPoolExecutor(options.jobs) as pool:
            rows = list(pool.map(one, headers))

    table = []
    for header, whole, parts in rows:
        n = includers[header]
        table.append({'header': header, 'files': n, 'cpu': whole[0] - empty[0], 'mb': whole[1] - empty[1],
                      'own_cpu': whole[0] - parts[0], 'own_mb': whole[1] - parts[1],
                      'failed': bool(whole[2] or parts[2])})
    table.sort(key=lambda r: -r['own_mb'] * r['files'])
    print(f'empty file: {empty[0]:.2f} CPU-s, {empty[1]:.0f} MB; {len(deps)} files, {len(headers)} headers')
    print(f"{'header':50} {'files':>5} {'CPU-s':>6} {'MB':>5} {'own s':>6} {'own MB':>6} {'own MB x files':>14}")
    for r in table[:options.top]:
        print(f"{r['header']:50} {r['files']:5} {r['cpu']:6.2f} {r['mb']:5.0f} {r['own_cpu']:6.2f} {r['own_mb']:6.0f} "
              f"{r['own_mb'] * r['files']:14.0f}{'  (failed)' if r['failed'] else ''}")
    if options.json:
        json.dump({'empty': empty[:2], 'headers': table, 'deps': deps}, open(options.json, 'w'), indent=1)


if __name__ == '__main__':
    main()
