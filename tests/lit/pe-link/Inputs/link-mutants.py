#!/usr/bin/env python3
"""Links mutated copies of COFF inputs into a PE image and reports every
link that ends by a signal, with a status other than 0 or 1, with a
sanitizer report or after more than five seconds.

  link-mutants.py VY SCRIPT SEED... --runs N --seed S --dir DIR

The mutations are those of ../../qel-pe/Inputs/mutate.py; the mutant is
linked alone and beside the unchanged other seeds. The mutations are the
same for the same seed. Prints "link mutations: N runs, B bad".
"""
import argparse
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'qel-pe', 'Inputs'))
import mutate  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument('vy')
parser.add_argument('script')
mutate.add_run_arguments(parser)
args = parser.parse_args()

rng = random.Random(args.seed)
os.makedirs(args.dir, exist_ok=True)
seeds = [(s, open(s, 'rb').read()) for s in args.seeds]
# One more extreme: an index of 1000, past every table of the seeds.
FIELDS = mutate.FIELDS + [b'\xe8\x03\0\0']

bad = 0
for i in range(args.runs):
    name, original = rng.choice(seeds)
    path = os.path.join(args.dir, 'm%d%s' % (i, os.path.splitext(name)[1]))
    with open(path, 'wb') as f:
        f.write(mutate.mutate(original, rng, FIELDS))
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
