#!/usr/bin/env python3
"""Compares qelinfo's description of a wrapped object with what
llvm-readobj --sections --symbols -r lists for the object itself: the
sections in order, the symbols in order (a file symbol by its file name),
and each section's relocations (offset, type and symbol).

  check-object.py QELINFO WRAPPED OBJECT   prints "sections ok", "symbols ok"
                                           and "relocations ok"
"""
import re
import subprocess
import sys

qelinfo, wrapped, obj = sys.argv[1:4]
ours = subprocess.run([qelinfo, wrapped], capture_output=True, text=True, check=True).stdout
readobj = subprocess.run(['llvm-readobj', '--sections', '--symbols', '-r', obj], capture_output=True, text=True,
                         check=True).stdout

section_part = readobj.split('Relocations [')[0]
theirs = [m.group(1) for m in re.finditer(r'^    Name: (\S+)', section_part, re.M)]
mine = [m.group(1) for m in re.finditer(r'^section \d+ (\S+)', ours, re.M)]
if mine != theirs:
    sys.exit('sections differ:\n%s\n%s' % (mine, theirs))
print('sections ok')

symbol_part = readobj.split('Symbols [')[1]
theirs = []
for block in symbol_part.split('Symbol {')[1:]:
    name = re.search(r'Name: (\S+)', block).group(1)
    file_name = re.search(r'FileName: (\S+)', block)
    theirs.append(file_name.group(1) if file_name else name)
mine = [m.group(1) for m in re.finditer(r'^symbol \S+ \S (.*)$', ours, re.M)]
if mine != theirs:
    sys.exit('symbols differ:\n%s\n%s' % (mine, theirs))
print('symbols ok')

types = {'IMAGE_REL_I386_DIR32': 'dir32', 'IMAGE_REL_I386_REL32': 'DISP32', 'IMAGE_REL_I386_DIR32NB': 'rva32',
         'IMAGE_REL_I386_SECREL': 'secrel32'}
theirs = []
reloc_part = readobj.split('Relocations [')[1].split('Symbols [')[0]
for m in re.finditer(r'Section \(\d+\) (\S+) \{(.*?)\}', reloc_part, re.S):
    for r in re.finditer(r'(0x[0-9A-F]+) (\S+) (\S+) \(\d+\)', m.group(2)):
        theirs.append((m.group(1), int(r.group(1), 16), types[r.group(2)], r.group(3)))
mine = [(m.group(1), int(m.group(2), 16), m.group(3), m.group(4))
        for m in re.finditer(r'^reloc (\S+) (\S+) (\S+) (.*)[+-][0-9a-f]+$', ours, re.M)]
if mine != theirs:
    sys.exit('relocations differ:\n%s\n%s' % (mine, theirs))
print('relocations ok')
