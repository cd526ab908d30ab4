#!/usr/bin/env python3
"""Writes N small C units and a main that calls them all:
  make-units.py DIR N
Each unit has its own strings, a static helper and two exported functions,
so that every object brings sections with relocations, and main prints a
checksum of what they return."""
import os
import sys

out, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(out, 'u%d.c' % i), 'w') as f:
        f.write('static const char text[] = "unit %d";\n' % i)
        f.write('static unsigned mix(unsigned x) { return x * 31u + %du; }\n' % i)
        f.write('const char *name_%d(void) { return text; }\n' % i)
        f.write('unsigned unit_%d(void) { return mix(sizeof text) ^ (unsigned)text[5]; }\n' % i)
total = 0
for i in range(n):
    text = 'unit %d' % i
    total = (total + ((len(text) + 1) * 31 + i ^ ord(text[5]))) & 0xffffffff
with open(os.path.join(out, 'main.c'), 'w') as f:
    f.write('#include <stdio.h>\n')
    for i in range(n):
        f.write('unsigned unit_%d(void);\n' % i)
    f.write('const char *name_%d(void);\n' % (n - 1))
    f.write('int main(void) {\n  unsigned total = 0;\n')
    for i in range(n):
        f.write('  total += unit_%d();\n' % i)
    f.write('  printf("%%u units, checksum %%u, last %%s\\n", %du, total, name_%d());\n' % (n, n - 1))
    f.write('  return 0;\n}\n')
with open(os.path.join(out, 'expected.txt'), 'w') as f:
    f.write('%d units, checksum %d, last unit %d\n' % (n, total, n - 1))
