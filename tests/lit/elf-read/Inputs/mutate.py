#!/usr/bin/env python3
"""mutate.py ELFDUMP SEED_FILE... --runs N --seed S --dir DIR

Seed files named *.core are read as core files.

Reads mutated copies of the seed files (bytes and fields set to extreme
values, files cut short) with every reader of ELFDUMP, and reports any run
that ends by a signal, a sanitizer report or more than five seconds. The
mutations are the same for the same seed. Prints "mutations: N runs, B bad".
"""
import argparse
import os
import random
import subprocess

parser = argparse.ArgumentParser()
parser.add_argument("elfdump")
parser.add_argument("seeds", nargs="+")
parser.add_argument("--runs", type=int, default=200)
parser.add_argument("--seed", type=int, default=1)
parser.add_argument("--dir", required=True)
args = parser.parse_args()

rng = random.Random(args.seed)
os.makedirs(args.dir, exist_ok=True)
# Seeds named *.core are read as core files.
seeds = [(open(s, "rb").read(), s.endswith(".core")) for s in args.seeds]
bad = 0
for i in range(args.runs):
    seed, is_core = rng.choice(seeds)
    data = bytearray(seed)
    for _ in range(rng.randint(1, 8)):
        pos = rng.randrange(len(data))
        kind = rng.random()
        if kind < 0.5:
            data[pos] = rng.randrange(256)
        elif kind < 0.85:
            v = rng.choice([0, 1, 0xff, 0xffff, 0x10000, 0x7fffffff, 0xffffffff, rng.randrange(1 << 32)])
            for k in range(4):
                if pos + k < len(data):
                    data[pos + k] = (v >> (8 * k)) & 0xff
        elif pos > 64:
            del data[pos:]
    path = os.path.join(args.dir, "m%d.o" % i)
    with open(path, "wb") as f:
        f.write(data)
    if is_core:
        cmd = [args.elfdump, path, "--core"]
    else:
        cmd = [args.elfdump, path, "--decompress", "--sections", "--groups", "--syms", "--relocs", "--dynsyms",
               "--dynrelocs", "--contents", ".debug_info", os.devnull]
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, errors="replace", timeout=5)
    except subprocess.TimeoutExpired:
        print("bad %s: more than five seconds" % path)
        bad += 1
        continue
    text = r.stdout + r.stderr
    if r.returncode < 0 or "Sanitizer" in text or "runtime error" in text:
        print("bad %s: status %d\n%s" % (path, r.returncode, text[-2000:]))
        bad += 1
    else:
        os.remove(path)
print("mutations: %d runs, %d bad" % (args.runs, bad))
