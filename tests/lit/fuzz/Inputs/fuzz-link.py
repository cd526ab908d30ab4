#!/usr/bin/env python3
"""fuzz-link.py VY INPUTS_DIR --runs N --seed S --dir DIR [--keep] [--limit SECONDS] [--jobs N]

Whole links through VY of mutated copies of small objects and a shared
library, for both x86 machines and several kinds of link (static, -pie,
-shared, --gc-sections with --eh-frame-hdr, -r, a dynamic program against
the shared library). INPUTS_DIR holds main64.o mainpic64.o part64.o
lib64.so and the same for 32.

The mutations aim at the fields a linker trusts: relocation records
(r_offset, the symbol index and type of r_info, addends), symbol entries
(st_name, st_value, st_size, st_shndx), section headers (sh_offset,
sh_size, sh_link, sh_info, sh_entsize, sh_addralign), and the contents of
.eh_frame, .note.ZAQ-stack, merged string sections, groups and the shared
library's .dynamic, .dynsym and version sections. The same seed gives the
same mutants.

A link that ends by a signal, prints a sanitizer report, exits with a
status other than 0 or 1, or runs past the limit is reported as bad (its
mutant is kept; the others are removed unless --keep). Prints
"links: N runs, B bad".
"""
import argparse
import concurrent.futures
import os
import random
import re
import struct
import subprocess

SHT_SYMTAB, SHT_RELA, SHT_DYNAMIC, SHT_REL, SHT_DYNSYM, SHT_GROUP = 2, 4, 6, 9, 11, 17
SHT_VERDEF, SHT_VERNEED, SHT_VERSYM = 0x6ffffffd, 0x6ffffffe, 0x6fffffff
SHF_MERGE, SHF_STRINGS = 0x10, 0x20


class Elf:
    """The section headers of a little-endian ELF file of either class."""

    def __init__(self, data):
        self.data = data
        self.is64 = data[4] == 2
        if self.is64:
            self.shoff, = struct.unpack_from("<Q", data, 0x28)
            self.shentsize, self.shnum, self.shstrndx = struct.unpack_from("<HHH", data, 0x3a)
            # name type flags addr offset size link info align entsize
            self.shfmt, self.fields = "<IIQQQQIIQQ", [0, 4, 8, 16, 24, 32, 40, 44, 48, 56]
            self.widths = [4, 4, 8, 8, 8, 8, 4, 4, 8, 8]
        else:
            self.shoff, = struct.unpack_from("<I", data, 0x20)
            self.shentsize, self.shnum, self.shstrndx = struct.unpack_from("<HHH", data, 0x2e)
            self.shfmt, self.fields = "<IIIIIIIIII", [0, 4, 8, 12, 16, 20, 24, 28, 32, 36]
            self.widths = [4] * 10
        self.sections = []
        for i in range(self.shnum):
            off = self.shoff + i * self.shentsize
            self.sections.append(struct.unpack_from(self.shfmt, data, off))
        strtab = self.sections[self.shstrndx]
        self.names = []
        for s in self.sections:
            start = strtab[4] + s[0]
            end = data.index(b"\0", start)
            self.names.append(data[start:end].decode())

    def header_at(self, index, field):
        return self.shoff + index * self.shentsize + self.fields[field], self.widths[field]

    def of_type(self, *types):
        return [i for i, s in enumerate(self.sections) if s[1] in types and s[5] > 0]


def put(data, pos, width, value):
    value &= (1 << (8 * width)) - 1
    for k in range(width):
        if pos + k < len(data):
            data[pos + k] = (value >> (8 * k)) & 0xff


def get(data, pos, width):
    return int.from_bytes(data[pos:pos + width], "little")


def odd_value(rng, old, width):
    top = (1 << (8 * width)) - 1
    return rng.choice([0, 1, 2, 3, 7, 8, 0x10, 0xff, 0xfff0, 0xfff1, 0xfff2, 0xffff, 0x10000,
                       0x7fffffff, 0x80000000, top, top - 1, top >> 1, old + 1, old - 1,
                       old + rng.randrange(1, 64), old * 2, old ^ (1 << rng.randrange(8 * width)),
                       rng.randrange(top + 1)])


def mutate_contents(rng, elf, data, indices):
    """Bytes or aligned words inside the contents of one of the sections."""
    s = elf.sections[rng.choice(indices)]
    pos = s[4] + rng.randrange(s[5])
    if rng.random() < 0.4:
        data[pos] = rng.randrange(256)
    else:
        width = rng.choice([1, 2, 4, 8 if elf.is64 else 4])
        pos -= (pos - s[4]) % width
        put(data, pos, width, odd_value(rng, get(data, pos, width), width))


def mutate_reloc(rng, elf, data):
    idx = elf.of_type(SHT_REL, SHT_RELA)
    if not idx:
        return False
    s = elf.sections[rng.choice(idx)]
    entsize = (24 if s[1] == SHT_RELA else 16) if elf.is64 else (12 if s[1] == SHT_RELA else 8)
    count = s[5] // entsize
    if not count:
        return False
    base = s[4] + rng.randrange(count) * entsize
    w = 8 if elf.is64 else 4
    field = rng.choice(["offset", "sym", "type", "addend"] if s[1] == SHT_RELA else ["offset", "sym", "type"])
    if field == "offset":
        put(data, base, w, odd_value(rng, get(data, base, w), w))
    elif field == "addend":
        put(data, base + 2 * w, w, odd_value(rng, get(data, base + 2 * w, w), w))
    elif elf.is64:
        info = get(data, base + 8, 8)
        if field == "sym":
            info = (odd_value(rng, info >> 32, 4) << 32) | (info & 0xffffffff)
        else:
            info = (info & ~0xffffffff) | (odd_value(rng, info & 0xffffffff, 4) & 0xffffffff)
        put(data, base + 8, 8, info)
    else:
        info = get(data, base + 4, 4)
        if field == "sym":
            info = (odd_value(rng, info >> 8, 3) << 8) | (info & 0xff)
        else:
            info = (info & ~0xff) | rng.randrange(256)
        put(data, base + 4, 4, info)
    return True


def mutate_symbol(rng, elf, data):
    idx = elf.of_type(SHT_SYMTAB, SHT_DYNSYM)
    if not idx:
        return False
    s = elf.sections[rng.choice(idx)]
    entsize = 24 if elf.is64 else 16
    count = s[5] // entsize
    if count < 2:
        return False
    base = s[4] + rng.randrange(1, count) * entsize
    # name, value, size, shndx, info
    if elf.is64:
        layout = {"name": (0, 4), "info": (4, 1), "shndx": (6, 2), "value": (8, 8), "size": (16, 8)}
    else:
        layout = {"name": (0, 4), "value": (4, 4), "size": (8, 4), "info": (12, 1), "shndx": (14, 2)}
    off, w = layout[rng.choice(list(layout))]
    put(data, base + off, w, odd_value(rng, get(data, base + off, w), w))
    return True


def mutate_header(rng, elf, data):
    # offset size link info align entsize (and now and then type or flags)
    field = rng.choice([4, 5, 6, 7, 8, 9, 4, 5, 6, 7, 1, 2])
    index = rng.randrange(1, elf.shnum)
    pos, w = elf.header_at(index, field)
    put(data, pos, w, odd_value(rng, get(data, pos, w), w))
    return True


def mutate_special(rng, elf, data):
    """The contents of the sections a whole link reads beyond relocations."""
    groups = []
    for i, (s, name) in enumerate(zip(elf.sections, elf.names)):
        if s[5] == 0:
            continue
        if name == ".eh_frame" or name == ".note.ZAQ-stack" or (s[2] & SHF_MERGE and s[2] & SHF_STRINGS) \
                or s[1] in (SHT_GROUP, SHT_DYNAMIC, SHT_DYNSYM, SHT_VERDEF, SHT_VERNEED, SHT_VERSYM) \
                or name in (".dynstr", ".hash", ".gnu.hash", ".zaq.hash"):
            groups.append(i)
    if not groups:
        return False
    mutate_contents(rng, elf, data, groups)
    return True


def mutate_any_contents(rng, elf, data):
    idx = [i for i, s in enumerate(elf.sections) if s[1] != 8 and s[5] > 0]
    mutate_contents(rng, elf, data, idx)
    return True


def mutate(rng, seed):
    data = bytearray(seed)
    elf = Elf(bytes(seed))
    kinds = [mutate_reloc, mutate_reloc, mutate_symbol, mutate_symbol, mutate_header, mutate_header,
             mutate_special, mutate_special, mutate_special, mutate_any_contents]
    done = 0
    want = rng.choice([1, 1, 1, 2, 3])
    while done < want:
        if rng.choice(kinds)(rng, elf, data):
            done += 1
    if rng.random() < 0.03:
        del data[rng.randrange(64, len(data)):]
    return data


def rename_stack_note(data):
    # The compiler names the stack note after another toolchain; this system
    # reads it as .note.ZAQ-stack, so any name of the form ".note.XXX-stack"
    # (same length) is renamed.
    return re.sub(rb"\.note\.[A-Za-z]{3}-stack\0", b".note.ZAQ-stack\0", bytes(data))


def link_lines(m, d):
    emul = "elf_x86_64" if m == "64" else "elf_i386"
    ld = "/lib64/ld-linux-x86-64.so.2" if m == "64" else "/lib/ld-linux.so.2"
    main, pic, part, lib = ("main%s.o" % m, "mainpic%s.o" % m, "part%s.o" % m, "lib%s.so" % m)
    return [
        (["-m", emul, "-static"], [main, part]),
        (["-m", emul, "-pie", "--eh-frame-hdr", "-dynamic-linker", ld], [pic, part, lib]),
        (["-m", emul, "-shared", "--eh-frame-hdr"], [pic, part, lib]),
        (["-m", emul, "--gc-sections", "--eh-frame-hdr", "-e", "_start"], [main, part]),
        (["-m", emul, "-r"], [main, part]),
        (["-m", emul, "-dynamic-linker", ld, "--gc-sections"], [main, part, lib]),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vy")
    parser.add_argument("inputs")
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--limit", type=float, default=10)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    os.makedirs(args.dir, exist_ok=True)
    seeds = {}
    for m in ("64", "32"):
        for name in ("main", "mainpic", "part"):
            n = "%s%s.o" % (name, m)
            seeds[n] = rename_stack_note(open(os.path.join(args.inputs, n), "rb").read())
        n = "lib%s.so" % m
        seeds[n] = open(os.path.join(args.inputs, n), "rb").read()
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    for m in ("64", "32"):
        for name in ("main", "mainpic", "part", "lib"):
            n = "%s%s.%s" % (name, m, "so" if name == "lib" else "o")
            with open(os.path.join(args.dir, n), "wb") as f:
                f.write(seeds[n])
    # Every mutant is made first, in order, so the corpus depends on the
    # seed alone; the links then run a few at a time.
    jobs = []
    for i in range(args.runs):
        m = rng.choice(["64", "32"])
        opts, inputs = rng.choice(link_lines(m, args.dir))
        victim = rng.randrange(len(inputs))
        files = [os.path.join(args.dir, name) for name in inputs]
        files[victim] = os.path.join(args.dir, "m%d-%s" % (i, inputs[victim]))
        with open(files[victim], "wb") as f:
            f.write(mutate(rng, seeds[inputs[victim]]))
        out = os.path.join(args.dir, "out%d" % i)
        jobs.append((i, [args.vy] + opts + ["-o", out] + files, files[victim], out))

    def run(job):
        i, cmd, mutant, out = job
        try:
            r = subprocess.run(cmd, capture_output=True, text=True, errors="replace", timeout=args.limit, env=env)
        except subprocess.TimeoutExpired:
            return "bad %d: more than %g seconds: %s" % (i, args.limit, " ".join(cmd))
        finally:
            if os.path.exists(out):
                os.remove(out)
        text = r.stdout + r.stderr
        if r.returncode not in (0, 1) or "Sanitizer" in text or "runtime error" in text:
            return "bad %d: status %d: %s\n%s" % (i, r.returncode, " ".join(cmd), text[-3000:])
        if not args.keep:
            os.remove(mutant)
        return None

    bad = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for report in pool.map(run, jobs):
            if report:
                print(report)
                bad += 1
    print("links: %d runs, %d bad" % (args.runs, bad))


main()
