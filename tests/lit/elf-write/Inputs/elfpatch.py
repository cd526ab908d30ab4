#!/usr/bin/env python3
"""elfpatch.py COMMAND ...: small edits and views of 64-bit little-endian
ELF files for the copy tests.

  types FILE                 the program header types, one per line
  relro FILE                 "relro VADDR MEMSZ" of each PT_ZAQ_RELRO
  overlap IN OUT             the first PT_LOAD grows 16 bytes into the second
                             (in both address spaces)
  mark-symtab IN OUT SYMBOL  SYMBOL's st_shndx becomes the index of .symtab
  shndx IN OUT SYMBOL        "symtab N", "copy symtab M", "symbol K": the
                             index of .symtab in IN and OUT and SYMBOL's
                             st_shndx in OUT
"""
import struct
import sys

PT_NAMES = {0: "NULL", 1: "LOAD", 2: "DYNAMIC", 3: "INTERP", 4: "NOTE", 6: "PHDR", 7: "TLS",
            0x6474e550: "GNU_EH_FRAME", 0x6474e551: "GNU_STACK", 0x6474e552: "GNU_RELRO"}


def phdrs(data):
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    return [(phoff + i * phentsize, struct.unpack_from("<IIQQQQQQ", data, phoff + i * phentsize))
            for i in range(phnum)]


def sections(data):
    shoff, = struct.unpack_from("<Q", data, 40)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 58)
    hdrs = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    strs = hdrs[shstrndx][4]

    def name(off):
        return data[strs + off:data.index(b"\0", strs + off)].decode()
    return [(name(h[0]), h) for h in hdrs]


def symbol_entry(data, symbol):
    secs = sections(data)
    for index, (name, h) in enumerate(secs):
        if name == ".symtab":
            strtab = secs[h[6]][1][4]
            for at in range(h[4], h[4] + h[5], 24):
                name_off, = struct.unpack_from("<I", data, at)
                if data[strtab + name_off:data.index(b"\0", strtab + name_off)].decode() == symbol:
                    return index, at
    sys.exit("no symbol " + symbol)


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    data = bytearray(open(args[0], "rb").read())
    if cmd == "types":
        for _, p in phdrs(data):
            print(PT_NAMES.get(p[0], hex(p[0])))
    elif cmd == "relro":
        for _, p in phdrs(data):
            if p[0] == 0x6474e552:
                print("relro %#x %#x" % (p[3], p[6]))
    elif cmd == "overlap":
        loads = [(at, p) for at, p in phdrs(data) if p[0] == 1]
        (at, first), (_, second) = loads[0], loads[1]
        size = second[3] - first[3] + 16
        struct.pack_into("<QQ", data, at + 32, size, size)
        open(args[1], "wb").write(data)
    elif cmd == "mark-symtab":
        index, at = symbol_entry(data, args[2])
        struct.pack_into("<H", data, at + 6, index)
        open(args[1], "wb").write(data)
    elif cmd == "shndx":
        before, _ = symbol_entry(data, args[2])
        out = open(args[1], "rb").read()
        after, at = symbol_entry(out, args[2])
        print("symtab %d\ncopy symtab %d\nsymbol %d" % (before, after, struct.unpack_from("<H", out, at + 6)[0]))


main()
