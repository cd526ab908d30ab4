#!/usr/bin/env python3
"""Compares what elfdump reads from an ELF file with LLVM's tools.

compare-llvm.py ELFDUMP FILE sections|syms|dynsyms|relocs...
Prints "WHAT same (N)" per comparison and exits 0 when all agree, else
prints the differences.
"""
import re
import subprocess
import sys

# Sections the library keeps in its ELF data instead of making sections.
NOT_SECTIONS = {"NULL", "SYMTAB", "STRTAB", "REL", "RELA", "SYMTAB SECTION INDICES", "SYMTAB_SHNDX"}


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def llvm_sections(path):
    rows = {}
    for line in run("llvm-readelf", "-S", "-W", path).splitlines():
        m = re.match(r"^\s*\[\s*(\d+)\]\s(.*)$", line)
        if not m:
            continue
        tokens = m.group(2).split()
        # From the right: Al Inf Lk [Flg] ES Size Off Address Type... Name
        tokens = tokens[:-3]
        flags = ""
        if re.match(r"^[A-Za-z]+$", tokens[-1]) and not re.match(r"^[0-9a-f]{2}$", tokens[-1]):
            flags = tokens.pop()
        es, size, off, addr = tokens.pop(), tokens.pop(), tokens.pop(), tokens.pop()
        if tokens[-3:] == ["SYMTAB", "SECTION", "INDICES"]:
            typ, tokens = "SYMTAB SECTION INDICES", tokens[:-3]
        else:
            typ = tokens.pop()
        name = " ".join(tokens)
        rows[int(m.group(1))] = (name, typ, "".join(sorted(flags)), int(size, 16))
    return rows


def qel_sections(elfdump, path):
    rows = {}
    for line in run(elfdump, path, "--sections").splitlines()[1:]:
        m = re.match(r"^\[\s*(\d+)\] (\S+) (.+) (\S+) ([0-9a-f]+)$", line)
        flags = "" if m.group(4) == "-" else m.group(4)
        rows[int(m.group(1))] = (m.group(2), m.group(3), "".join(sorted(flags)), int(m.group(5), 16))
    return rows


def compare_sections(elfdump, path):
    want, got = llvm_sections(path), qel_sections(elfdump, path)
    problems = []
    for idx, row in sorted(want.items()):
        if idx not in got:
            # Long names are cut by llvm-readelf's column; compare by prefix.
            if row[1] not in NOT_SECTIONS:
                problems.append("missing section [%d] %s" % (idx, row))
            continue
        g = got[idx]
        w = row
        if not g[0].startswith(w[0].rstrip("[...]").rstrip()) or g[1:] != w[1:]:
            problems.append("[%d] llvm %s qel %s" % (idx, w, g))
    for idx in got:
        if idx not in want:
            problems.append("extra section [%d] %s" % (idx, got[idx]))
    return problems, len(want)


def compare_lines(want, got):
    w, g = sorted(want), sorted(got)
    if w == g:
        return [], len(w)
    ws, gs = set(w), set(g)
    problems = ["llvm only: " + x for x in w if x not in gs][:20]
    problems += ["qel only:  " + x for x in g if x not in ws][:20]
    if not problems:
        problems = ["counts differ: llvm %d qel %d" % (len(w), len(g))]
    return problems, len(w)


def compare_syms(elfdump, path, dynamic):
    want = run("llvm-nm", "-p", "-D" if dynamic else "--no-sort", path).splitlines()
    got = run(elfdump, path, "--dynsyms" if dynamic else "--syms").splitlines()[1:]
    return compare_lines([x.strip() for x in want if x.strip()], [x.strip() for x in got])


def compare_relocs(elfdump, path):
    want = []
    section = None
    for line in run("llvm-objdump", "-r", path).splitlines():
        if line.startswith("RELOCATION RECORDS FOR"):
            section = line.split("[")[1].split("]")[0]
        elif section and line and not line.startswith("OFFSET"):
            want.append(section + " " + " ".join(line.split()))
    got = []
    for line in run(elfdump, path, "--relocs").splitlines()[1:]:
        if line.startswith("RELOCATION RECORDS FOR"):
            section = line.split("[")[1].split("]")[0]
        else:
            got.append(section + " " + " ".join(line.split()))
    return compare_lines(want, got)


def compare_dynrelocs(elfdump, path):
    want = [" ".join(l.split()) for l in run("llvm-objdump", "-R", path).splitlines()
            if re.match(r"^[0-9a-f]{8,16} ", l)]
    got = [" ".join(l.split()) for l in run(elfdump, path, "--dynrelocs").splitlines()[2:]]
    return compare_lines(want, got)


def compare(elfdump, path, what):
    if what == "dynrelocs":
        return compare_dynrelocs(elfdump, path)
    if what == "sections":
        return compare_sections(elfdump, path)
    if what in ("syms", "dynsyms"):
        return compare_syms(elfdump, path, what == "dynsyms")
    return compare_relocs(elfdump, path)


def main():
    elfdump, path = sys.argv[1:3]
    status = 0
    for what in sys.argv[3:]:
        problems, n = compare(elfdump, path, what)
        if problems:
            print(what + " differ:\n" + "\n".join(problems))
            status = 1
        else:
            print("%s same (%d)" % (what, n))
    return status


sys.exit(main())
