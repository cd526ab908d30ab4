#!/usr/bin/env python3
"""Writes N C units full of string literals and a main that sums them, and
compiles them (with -g, for x86-64) into DIR/s*.o and DIR/main.o:
  make-strings.py DIR N M
Each unit has M literals of its own, M shared with every other unit, and
tails of longer literals, in a table that one function walks; every unit
also has a few small functions, so its objects bring frame entries. main
prints the sum of the lengths and bytes of all the strings, which is
expected.txt. With N units of M literals the merged string sections hold
about (N + 1) * M strings; each unit also holds 512 KiB of padding."""
import os
import subprocess
import sys

out, n, m = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
total = 0
def weigh(s):
    return len(s) * 7 + sum(s.encode())
for i in range(n):
    strings = []
    for k in range(m):
        strings.append('own string %d of unit %d' % (k, i))
        strings.append('shared string %d' % k)
        strings.append('string %d' % k)  # a tail of the shared one
    with open(os.path.join(out, 's%d.c' % i), 'w') as f:
        # Bytes that make the inputs large enough for the link to give
        # their scans to the workers.
        f.write('__attribute__((used)) static const char padding[1 << 19] = {1};\n')
        f.write('static const char *const table[] = {\n')
        for s in strings:
            f.write('  "%s",\n' % s)
        f.write('};\n')
        f.write('static unsigned weigh(const char *s) {\n'
                '  unsigned w = 0;\n'
                '  for (; *s; s++) w += 7u + (unsigned char)*s;\n'
                '  return w;\n}\n')
        f.write('unsigned strings_%d(void) {\n'
                '  unsigned w = 0;\n'
                '  for (unsigned k = 0; k < sizeof table / sizeof table[0]; k++) w += weigh(table[k]);\n'
                '  return w;\n}\n' % i)
    for s in strings:
        total = (total + weigh(s)) & 0xffffffff
with open(os.path.join(out, 'main.c'), 'w') as f:
    f.write('#include <stdio.h>\n')
    for i in range(n):
        f.write('unsigned strings_%d(void);\n' % i)
    f.write('int main(void) {\n  unsigned total = 0;\n')
    for i in range(n):
        f.write('  total += strings_%d();\n' % i)
    f.write('  printf("strings weigh %u\\n", total);\n  return 0;\n}\n')
with open(os.path.join(out, 'expected.txt'), 'w') as f:
    f.write('strings weigh %d\n' % total)
for name in ['main'] + ['s%d' % i for i in range(n)]:
    subprocess.run(['clang', '-g', '-O1', '-fPIC', '-ffunction-sections', '-c', os.path.join(out, name + '.c'),
                    '-o', os.path.join(out, name + '.o')], check=True)
