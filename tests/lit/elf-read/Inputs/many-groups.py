#!/usr/bin/env python3
"""many-groups.py asm OUT.s COUNT | compare ELFDUMP FILE

asm: writes assembly with COUNT COMDAT groups of two or three members each,
declared in a shuffled order and mixed with sections outside any group.
compare: checks that every group elfdump reads has the name and members
llvm-readelf lists (members compared as sets); prints "groups same (N)".
"""
import random
import re
import subprocess
import sys


def write_asm(path, count):
    rng = random.Random(19)
    pieces = []
    for i in range(count):
        g = "g%d" % i
        pieces.append('.section .text.%s,"axG",@progbits,%s,comdat\n%s:\n ret\n' % (g, g, g))
        pieces.append('.section .data.%s,"awG",@progbits,%s,comdat\n .quad %s\n' % (g, g, g))
        if i % 3 == 0:
            pieces.append('.section .rodata.%s,"aG",@progbits,%s,comdat\n .byte %d\n' % (g, g, i & 255))
        pieces.append('.section .text.plain%d,"ax",@progbits\n ret\n' % i)
    rng.shuffle(pieces)
    with open(path, "w") as f:
        f.write("".join(pieces))


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def llvm_groups(path):
    groups, current = {}, None
    for line in run("llvm-readelf", "--section-groups", path).splitlines():
        m = re.match(r"^COMDAT group section \[\s*\d+\] `\.group' \[(.*)\] contains", line)
        if m:
            current = groups.setdefault(m.group(1), [])
            continue
        m = re.match(r"^\s+\[\s*\d+\]\s+(\S+)$", line)
        if m and current is not None and m.group(1) != "Name":
            current.append(m.group(1))
    # Relocation sections are members too, but the library keeps them with
    # the sections they relocate.
    return {k: sorted(n for n in v if not n.startswith(".rela")) for k, v in groups.items()}


def our_groups(elfdump, path):
    groups = {}
    for line in run(elfdump, path, "--groups").splitlines():
        m = re.match(r"^group \.group COMDAT \[(.*)\]: (.*)$", line)
        if m:
            groups[m.group(1)] = sorted(m.group(2).split())
    return groups


def main():
    if sys.argv[1] == "asm":
        write_asm(sys.argv[2], int(sys.argv[3]))
        return 0
    ours, theirs = our_groups(sys.argv[2], sys.argv[3]), llvm_groups(sys.argv[3])
    if ours == theirs:
        print("groups same (%d)" % len(ours))
        return 0
    for k in sorted(set(ours) | set(theirs)):
        if ours.get(k) != theirs.get(k):
            print("group %s: ours %s llvm %s" % (k, ours.get(k), theirs.get(k)))
    return 1


sys.exit(main())
