#!/usr/bin/env python3
"""Compares qelinfo --print-private with llvm-readelf: the program headers
(-l), the dynamic tags and NEEDED names (-d) and the version references
(-V). Prints "headers: N, tags: T, needs: V, differences: D"."""
import re
import subprocess
import sys


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


RENAMED = {'GNU_HASH': 'ZAQ_HASH', 'GNU_RELRO': 'RELRO', 'GNU_EH_FRAME': 'EH_FRAME', 'GNU_STACK': 'STACK'}


def main():
    qelinfo, elf = sys.argv[1:3]
    ours = run(qelinfo, '--print-private', elf).splitlines()
    # Program headers: pairs of lines.
    mine = []
    for i, line in enumerate(ours):
        m = re.match(r'^\s*(\S+) off\s+0x(\w+) vaddr 0x(\w+) paddr 0x(\w+) align 2\*\*(\d+)$', line)
        if m:
            n = re.match(r'^\s+filesz 0x(\w+) memsz 0x(\w+) flags (...)', ours[i + 1])
            flags = n.group(3).replace('-', '').upper()
            mine.append((m.group(1), int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16),
                         int(n.group(1), 16), int(n.group(2), 16), flags, 1 << int(m.group(5))))
    theirs = []
    for line in run('llvm-readelf', '-l', elf).splitlines():
        m = re.match(r'^\s+([A-Z_]+)\s+0x(\w+) 0x(\w+) 0x(\w+) 0x(\w+) 0x(\w+) (R?)\s?(W?)\s?(E?)\s+0x(\w+)$', line)
        if m:
            flags = (m.group(7) + m.group(8) + ('X' if m.group(9) else '')).replace(' ', '')
            align = int(m.group(10), 16)
            theirs.append((RENAMED.get(m.group(1), m.group(1)), int(m.group(2), 16), int(m.group(3), 16),
                           int(m.group(4), 16), int(m.group(5), 16), int(m.group(6), 16), flags, align or 1))
    bad = 0
    if mine != theirs:
        bad += 1
        print('headers differ:\n  %s\n  %s' % (mine, theirs))
    tags = [(l.split()[0], l.split()[1]) for l in ours if re.match(r'^  [A-Z_0-9]+ +\S+$', l)]
    want = []
    for line in run('llvm-readelf', '-d', elf).splitlines():
        m = re.match(r'^\s*0x\w+ \((\w+)\)\s+(.*)$', line)
        if m and m.group(1) != 'NULL':
            name = RENAMED.get(m.group(1), m.group(1))
            value = m.group(2)
            lib = re.match(r'Shared library: \[(.*)\]', value)
            want.append((name, lib.group(1) if lib else None))
    got = [(n, v if n == 'NEEDED' else None) for n, v in tags]
    if got != want:
        bad += 1
        print('tags differ:\n  %s\n  %s' % (got, want))
    needs = [(l.split()[2], l.split()[3]) for l in ours if re.match(r'^    0x\w+ 0x\w+ \d+ \S+$', l)]
    wanted = []
    for line in run('llvm-readelf', '-V', elf).splitlines():
        m = re.match(r'^\s+0x\w+:\s+Name: (\S+)\s+Flags: \S+\s+Version: (\d+)$', line)
        if m:
            wanted.append(('%02d' % int(m.group(2)), m.group(1)))
    if sorted(needs) != sorted(wanted):
        bad += 1
        print('version references differ:\n  %s\n  %s' % (needs, wanted))
    print('headers: %d, tags: %d, needs: %d, differences: %d' % (len(mine), len(tags), len(needs), bad))


main()
