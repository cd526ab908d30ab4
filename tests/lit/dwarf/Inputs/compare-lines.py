#!/usr/bin/env python3
"""Asks qelinfo --line for every row address of llvm-dwarfdump --debug-line
in one section and compares file, line and function with what
llvm-symbolizer says. Prints "rows: N, differences: D" and each
difference."""
import re
import subprocess
import sys


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def main():
    qelinfo, obj, section = sys.argv[1:4]
    rows = []
    for line in run('llvm-dwarfdump', '--debug-line', obj).splitlines():
        m = re.match(r'^0x([0-9a-f]{16})\s+\d+\s+\d+\s+\d+\s+\d+\s+\d+\s*(.*)$', line)
        if m and 'end_sequence' not in m.group(2):
            rows.append(int(m.group(1), 16))
    rows = sorted(set(rows))
    args = [qelinfo]
    for a in rows:
        args += ['--line', section, hex(a)]
    ours = {}
    for line in run(*args, obj).splitlines():
        m = re.match(r'^line \S+\+0x([0-9a-f]+) (\S+):(\d+) (\S+)$', line)
        if m:
            ours[int(m.group(1), 16)] = (m.group(2), int(m.group(3)), m.group(4))
    theirs = {}
    out = run('llvm-symbolizer', '--obj=' + obj, '--functions=linkage',
              *[hex(a) for a in rows]).split('\n\n')
    for a, block in zip(rows, out):
        lines = block.strip().splitlines()
        where = lines[1].rsplit(':', 2)
        theirs[a] = (where[0], int(where[1]), lines[0])
    bad = 0
    for a in rows:
        if ours.get(a) != theirs[a]:
            bad += 1
            print('0x%x: qelinfo %s, llvm-symbolizer %s' % (a, ours.get(a), theirs[a]))
    print('rows: %d, differences: %d' % (len(rows), bad))


main()
