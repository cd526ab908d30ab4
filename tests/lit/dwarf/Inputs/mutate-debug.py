#!/usr/bin/env python3
"""Mutates the debugging sections of ELF objects (random bytes, 0xff runs,
zeroed runs inside the sections named) and asks qelinfo for source lines
of each copy. A run that dies of a signal, draws a sanitizer report or
takes a second or more is bad. Prints "mutations: N runs, B bad"."""
import argparse
import random
import struct
import subprocess


def sections(data):
    """(name, offset, size) of every section of an ELF file."""
    is64 = data[4] == 2
    if is64:
        shoff, = struct.unpack_from('<Q', data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)
    else:
        shoff, = struct.unpack_from('<I', data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x2e)

    def header(i):
        at = shoff + i * shentsize
        if is64:
            name, _, _, _, off, size = struct.unpack_from('<IIQQQQ', data, at)
        else:
            name, _, _, _, off, size = struct.unpack_from('<IIIIII', data, at)
        return name, off, size

    _, stroff, _ = header(shstrndx)
    out = []
    for i in range(shnum):
        name, off, size = header(i)
        end = data.index(0, stroff + name)
        out.append((data[stroff + name:end].decode(), off, size))
    return out


def mutate(data, targets, rng):
    name, off, size = rng.choice(targets)
    if size == 0:
        return data
    data = bytearray(data)
    kind = rng.randrange(3)
    count = rng.randint(1, 8)
    for _ in range(count):
        at = off + rng.randrange(size)
        run = rng.randint(1, 8)
        for j in range(at, min(at + run, off + size)):
            data[j] = rng.randrange(256) if kind == 0 else (0xff if kind == 1 else 0)
    return bytes(data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('qelinfo')
    p.add_argument('files', nargs='+')
    p.add_argument('--runs', type=int, default=100)
    p.add_argument('--seed', type=int, default=1)
    p.add_argument('--dir', required=True)
    a = p.parse_args()
    rng = random.Random(a.seed)
    inputs = []
    for f in a.files:
        data = open(f, 'rb').read()
        targets = [s for s in sections(data)
                   if s[0].startswith(('.debug', '.zdebug', '.line', '.stab', '.rela.debug', '.rel.debug'))]
        inputs.append((data, targets))
    bad = 0
    subprocess.run(['mkdir', '-p', a.dir], check=True)
    for i in range(a.runs):
        data, targets = inputs[i % len(inputs)]
        path = '%s/m%d.o' % (a.dir, i)
        open(path, 'wb').write(mutate(data, targets, rng))
        args = [a.qelinfo]
        for off in (0, 1, 4, 9, 0x13):
            args += ['--line', '.text', hex(off)]
        for name in ('main', 'fill', 'table', 'bar'):
            args += ['--symbol-line', name]
        try:
            r = subprocess.run(args + [path], capture_output=True, timeout=1)
        except subprocess.TimeoutExpired:
            print('%s: timeout' % path)
            bad += 1
            continue
        err = r.stderr.decode(errors='replace')
        if r.returncode < 0 or 'Sanitizer' in err or 'runtime error' in err:
            print('%s: status %d\n%s' % (path, r.returncode, err[-2000:]))
            bad += 1
    print('mutations: %d runs, %d bad' % (a.runs, bad))


main()
