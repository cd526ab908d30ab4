#!/usr/bin/env python3
"""For every byte offset of a section, compares qelinfo --line (the
function, then its inliner chain) with llvm-addr2line -f -i. Prints
"offsets: N, differences: D" and each difference."""
import subprocess
import sys


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def main():
    qelinfo, obj, section, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4], 0)
    args = [qelinfo]
    for a in range(size):
        args += ['--line', section, hex(a)]
    ours, current = [], None
    for line in run(*args, obj).splitlines():
        words = line.split()
        if words[0] == 'line':
            current = [(words[3], words[2])]
            ours.append(current)
        elif words[0] == 'inlined-by':
            current.append((words[2], words[1]))
    theirs = []
    lines = run('llvm-addr2line', '-f', '-i', '-a', '-e', obj, *[hex(a) for a in range(size)]).splitlines()
    for line in lines:
        if line.startswith('0x'):
            theirs.append([])
            pending = None
        elif pending is None:
            pending = line
        else:
            where = line.rsplit(':', 1)
            theirs[-1].append((pending, line if where[1] != '?' else '??:0'))
            pending = None
    bad = 0
    for a in range(size):
        if ours[a] != theirs[a]:
            bad += 1
            print('0x%x: qelinfo %s, llvm-addr2line %s' % (a, ours[a], theirs[a]))
    print('offsets: %d, differences: %d' % (size, bad))


main()
