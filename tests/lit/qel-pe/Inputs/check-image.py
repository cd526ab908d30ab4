#!/usr/bin/env python3
"""Compares qelinfo's description of an image with llvm-readobj's sections
and llvm-nm's symbols: every section of the image at ImageBase + its RVA,
with its size, and the same symbols with the same values and classes.

  check-image.py QELINFO IMAGE   prints "sections ok" and "symbols ok"
"""
import re
import subprocess
import sys

qelinfo, image = sys.argv[1], sys.argv[2]
ours = subprocess.run([qelinfo, image], capture_output=True, text=True, check=True).stdout
readobj = subprocess.run(['llvm-readobj', '--file-headers', '--sections', image], capture_output=True, text=True,
                         check=True).stdout
base = int(re.search(r'ImageBase: (0x[0-9A-Fa-f]+)', readobj).group(1), 16)
theirs = []
for block in readobj.split('Section {')[1:]:
    name = re.search(r'Name: (\S+)', block).group(1)
    rva = int(re.search(r'VirtualAddress: (0x[0-9A-Fa-f]+)', block).group(1), 16)
    vsize = int(re.search(r'VirtualSize: (0x[0-9A-Fa-f]+)', block).group(1), 16)
    raw = int(re.search(r'RawDataSize: (\d+)', block).group(1))
    theirs.append((name, base + rva, min(vsize, raw) if vsize else raw))
mine = [(m.group(1), int(m.group(3), 16), int(m.group(2), 16))
        for m in re.finditer(r'^section \d+ (\S+) flags=\S+ size=(\S+) vma=(\S+)', ours, re.M)]
if mine != theirs:
    sys.exit('sections differ:\n%s\n%s' % (mine, theirs))
print('sections ok')
nm = subprocess.run(['llvm-nm', image], capture_output=True, text=True, check=True).stdout.split('\n')
theirs = sorted(l for l in nm if l)
mine = sorted('%08x %s %s' % (int(m.group(1), 16), m.group(2), m.group(3))
              for m in re.finditer(r'^symbol (\S+) (\S) (.*)$', ours, re.M))
if mine != theirs:
    sys.exit('symbols differ:\n%s\n%s' % ('\n'.join(mine), '\n'.join(theirs)))
print('symbols ok')
