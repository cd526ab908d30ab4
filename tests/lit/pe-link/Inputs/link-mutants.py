#!/usr/bin/env python3
"""Links mutated copies of COFF inputs into a PE image and reports every
link that ends by a signal, with a status other than 0 or 1, with a
sanitizer report or after more than five seconds.

  link-mutants.py VY SCRIPT SEED... --runs N --seed S --dir DIR

Each mutation sets a few bytes, or a 4-byte field, to values that stand for
counts and offsets at their extremes, or cuts the file short; the mutant is
linked alone and beside the unchanged other seeds. The mutations are the
same for the same seed. Prints "link mutations: N runs, B bad".
"""
import argparse
import os
import random
import subprocess

parser = argparse.ArgumentParser()
parser.add_argument('vy')
parser.add_argument('script')
parser.add_argument('seeds', nargs='+')
parser.add_argument('--runs', type=int, default=100)
parser.add_argument('--seed', type=int, default=1)
parser.add_argument('--dir', required=True)
args = parser.parse_args()

rng = random.Random(args.seed)
os.makedirs(args.dir, exist_ok=True)
seeds = [(s, open(s, 'rb').read()) for s in args.seeds]
FIELDS = [b'\xff\xff\xff\xff', b'\0\0\0\0', b'\0\0\0\x80', b'\xff\xff\0\0', b'\x01\0\0\0', b'\xe8\x03\0\0']


def mutate(data):
    data = bytearray(data)
    if rng.random() < 0.1:
        return data[:rng.randrange(1, len(data))]
    for _ in range(rng.randint(1, 6)):
        at = rng.randrange(len(data))
        if rng.random() < 0.5:
            data[at] = rng.choice([0, 1, 0x7f, 0x80, 0xff, rng.randrange(256)])
        else:
            field = rng.choice(FIELDS)[:len(data) - at]
            data[at:at + len(field)] = field
    return data


bad = 0
for i in range(args.runs):
    name, original = rng.choice(seeds)
    path = os.path.join(args.dir, 'm%d%s' % (i, os.path.splitext(name)[1]))
    with open(path, 'wb') as f:
        f.write(mutate(original))
    others = [s for s, _ in seeds if s != name]
    for inputs in ([path], [path] + others):
        command = [args.vy, '-m', 'elf_i386', '--oformat', 'pei-i386', '-T', args.script, '-e', '_start'] + \
            inputs + ['-o', path + '.exe']
        try:
            r = subprocess.run(command, capture_output=True, text=True, errors='replace', timeout=5)
        except subprocess.TimeoutExpired:
            print('bad %s: more than five seconds' % ' '.join(inputs))
            bad += 1
            continue
        if r.returncode not in (0, 1) or 'Sanitizer' in r.stderr or 'runtime error' in r.stderr:
            print('bad %s: status %d\n%s' % (' '.join(inputs), r.returncode, r.stderr))
            bad += 1
print('link mutations: %d runs, %d bad' % (args.runs, bad))
