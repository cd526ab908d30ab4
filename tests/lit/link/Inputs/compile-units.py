#!/usr/bin/env python3
"""Compiles the units make-units.py wrote, for x86-64 into DIR/64 and for
i386 into DIR/32, and puts the units of each into units.a beside main.o:
  compile-units.py DIR N"""
import os
import subprocess
import sys

top, n = sys.argv[1], int(sys.argv[2])
for machine, flags in (('64', []), ('32', ['-m32'])):
    out = os.path.join(top, machine)
    objects = []
    for name in ['main'] + ['u%d' % i for i in range(n)]:
        obj = os.path.join(out, name + '.o')
        subprocess.run(['clang', '-O1', '-ffunction-sections', '-fdata-sections'] + flags +
                       ['-c', os.path.join(top, name + '.c'), '-o', obj], check=True)
        if name != 'main':
            objects.append(obj)
    subprocess.run(['llvm-ar', 'rcs', os.path.join(out, 'units.a')] + objects, check=True)
