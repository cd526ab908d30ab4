#!/usr/bin/env python3
"""Writes the sources of the scaling job: N small translation units, half C and
half C++, and one main program per unit count that calls the first K of them.

  scaling-gen.py DIR N K [K ...]

DIR/src/u<i>.c or u<i>.cc: one unit each. The C++ units share a header of
templates, inline functions and an inline variable, so every unit emits the
same COMDAT groups; every unit has its own string literals and a table of
them. DIR/src/main<K>.c calls units 0..K-1 and prints their checksum, and
DIR/expected<K>.txt holds what that program must print, computed here
independently of any compiler or linker."""
import os
import sys

MASK = (1 << 64) - 1
SEED = 7  # the value of the shared inline variable


def fnv(text):
    h = 0xcbf29ce484222325
    for b in text.encode():
        h = ((h ^ b) * 0x100000001b3) & MASK
    return h


def unit_is_cxx(i):
    return i % 2 == 1


def unit_name(i):
    return 'unit %d of the scaling job' % i


def unit_value(i):
    """What unit_<i>() returns, as the sources below compute it."""
    if unit_is_cxx(i):
        box = sum(i * 4 + j for j in range(4)) + SEED
        k = i % 5
        mixed = (box * (2 * k + 1) + k) & MASK
        return (mixed ^ fnv(unit_name(i))) + len(unit_name(i)) & MASK
    scaled = (fnv(unit_name(i)) + i * 1000003) & MASK
    return (scaled ^ (i * 31 + 1)) & MASK


HEADER = r'''// Shared by every C++ unit: each one instantiates these templates and inline
// functions, so each object holds the same COMDAT groups.
#pragma once
template <typename T> struct scaling_box {
  T items[8];
  int count = 0;
  __attribute__((noinline)) void push(T value) { items[count++] = value; }
  __attribute__((noinline)) T sum() const {
    T total = 0;
    for (int i = 0; i < count; ++i)
      total += items[i];
    return total;
  }
};
template <int K> __attribute__((noinline)) unsigned long scaling_mix(unsigned long x) {
  return x * (2 * K + 1) + K;
}
__attribute__((noinline)) inline unsigned long scaling_fnv(const char *text) {
  unsigned long h = 0xcbf29ce484222325ul;
  for (; *text; ++text)
    h = (h ^ (unsigned char)*text) * 0x100000001b3ul;
  return h;
}
inline unsigned long scaling_seed = %d;
__attribute__((noinline)) inline unsigned long scaling_length(const char *text) {
  unsigned long n = 0;
  while (text[n])
    ++n;
  return n;
}
''' % SEED

CXX_UNIT = r'''#include "scaling.h"
namespace {
const char *const names[] = {"%(name)s", "spare text of unit %(i)d"};
}
extern "C" const char *unit_name_%(i)d(void) { return names[0]; }
extern "C" unsigned long unit_%(i)d(void) {
  scaling_box<unsigned long> box;
  for (unsigned long j = 0; j < 4; ++j)
    box.push(%(i)dul * 4 + j);
  unsigned long mixed = scaling_mix<%(k)d>(box.sum() + scaling_seed);
  return (mixed ^ scaling_fnv(names[0])) + scaling_length(names[0]);
}
'''

C_UNIT = r'''static const char *const names[] = {"%(name)s", "spare text of unit %(i)d"};
static unsigned long fnv(const char *text) {
  unsigned long h = 0xcbf29ce484222325ul;
  for (; *text; ++text)
    h = (h ^ (unsigned char)*text) * 0x100000001b3ul;
  return h;
}
static inline unsigned long scale(unsigned long x) { return x + %(i)dul * 1000003ul; }
const char *unit_name_%(i)d(void) { return names[0]; }
unsigned long unit_%(i)d(void) { return scale(fnv(names[0])) ^ (%(i)dul * 31 + 1); }
'''


def write(path, text):
    with open(path, 'w') as f:
        f.write(text)


def main_source(k):
    lines = ['#include <stdio.h>']
    for i in range(k):
        lines.append('unsigned long unit_%d(void);' % i)
    lines.append('const char *unit_name_0(void);')
    lines.append('const char *unit_name_%d(void);' % (k - 1))
    lines.append('static unsigned long (*const units[])(void) = {')
    lines.extend('  unit_%d,' % i for i in range(k))
    lines.append('};')
    lines.append('int main(void) {')
    lines.append('  unsigned long total = 0;')
    lines.append('  for (unsigned i = 0; i < sizeof units / sizeof units[0]; ++i)')
    lines.append('    total += units[i]() * (i + 1);')
    lines.append('  printf("units %u checksum %016lx\\n", (unsigned)(sizeof units / sizeof units[0]), total);')
    lines.append('  printf("first: %%s\\nlast: %%s\\n", unit_name_0(), unit_name_%d());' % (k - 1))
    lines.append('  return 0;')
    lines.append('}')
    return '\n'.join(lines) + '\n'


def expected(k):
    total = 0
    for i in range(k):
        total = (total + unit_value(i) * (i + 1)) & MASK
    return 'units %d checksum %016x\nfirst: %s\nlast: %s\n' % (k, total, unit_name(0), unit_name(k - 1))


def main():
    out, n, counts = sys.argv[1], int(sys.argv[2]), [int(a) for a in sys.argv[3:]]
    src = os.path.join(out, 'src')
    os.makedirs(src, exist_ok=True)
    write(os.path.join(src, 'scaling.h'), HEADER)
    for i in range(n):
        fields = {'i': i, 'k': i % 5, 'name': unit_name(i)}
        if unit_is_cxx(i):
            write(os.path.join(src, 'u%d.cc' % i), CXX_UNIT % fields)
        else:
            write(os.path.join(src, 'u%d.c' % i), C_UNIT % fields)
    for k in counts:
        write(os.path.join(src, 'main%d.c' % k), main_source(k))
        write(os.path.join(out, 'expected%d.txt' % k), expected(k))


if __name__ == '__main__':
    main()
