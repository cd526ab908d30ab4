#!/usr/bin/env python3
"""Reads mutated copies of PE files with qelinfo and reports every run that
ends by a signal, a sanitizer report or more than five seconds.

  mutate.py QELINFO SEED... --runs N --seed S --dir DIR

Each mutation sets a few bytes, or a 4-byte field, to values that stand for
counts and offsets at their extremes, or cuts the file short. Each copy is
described, printed with --print-symbols and asked for a source line. The
mutations are the same for the same seed. Prints "mutations: N runs, B bad".
"""
import argparse
import os
import random
import subprocess

FIELDS = [b'\xff\xff\xff\xff', b'\0\0\0\0', b'\0\0\0\x80', b'\xff\xff\0\0', b'\x01\0\0\0']


def mutate(data, rng, fields=FIELDS):
    """A mutated copy of `data`, from the random source `rng` (also used by
    ../../pe-link/Inputs/link-mutants.py)."""
    data = bytearray(data)
    if rng.random() < 0.1:
        return data[:rng.randrange(1, len(data))]
    for _ in range(rng.randint(1, 6)):
        at = rng.randrange(len(data))
        if rng.random() < 0.5:
            data[at] = rng.choice([0, 1, 0x7f, 0x80, 0xff, rng.randrange(256)])
        else:
            field = rng.choice(fields)[:len(data) - at]
            data[at:at + len(field)] = field
    return data


def add_run_arguments(parser):
    """The seed files, the number of runs, the random seed and the directory
    of the mutants (shared with link-mutants.py)."""
    parser.add_argument('seeds', nargs='+')
    parser.add_argument('--runs', type=int, default=100)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--dir', required=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('qelinfo')
    add_run_arguments(parser)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    os.makedirs(args.dir, exist_ok=True)
    seeds = [open(s, 'rb').read() for s in args.seeds]
    bad = 0
    for i in range(args.runs):
        path = os.path.join(args.dir, 'm%d' % i)
        with open(path, 'wb') as f:
            f.write(mutate(rng.choice(seeds), rng))
        for mode in ([], ['--print-symbols'], ['--line', '.text', '0x10']):
            try:
                r = subprocess.run([args.qelinfo] + mode + [path], capture_output=True, text=True, errors='replace',
                                   timeout=5)
            except subprocess.TimeoutExpired:
                print('bad %s %s: more than five seconds' % (path, mode))
                bad += 1
                continue
            if r.returncode < 0 or 'Sanitizer' in r.stderr or 'runtime error' in r.stderr:
                print('bad %s %s: status %d\n%s' % (path, mode, r.returncode, r.stderr))
                bad += 1
    print('mutations: %d runs, %d bad' % (args.runs, bad))


if __name__ == '__main__':
    main()
