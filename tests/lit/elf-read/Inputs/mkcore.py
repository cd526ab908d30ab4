#!/usr/bin/env python3
"""mkcore.py OUT [truncate]: a small x86-64 Linux core file.

Program headers: 0 PT_NOTE (process status of thread 42, signal 11,
process information of "prog" with "prog -x", an auxiliary vector), 1
PT_LOAD with 0x100 bytes in the file and 0x300 in memory, 2 a stack header.
With "truncate" the file ends before the load segment's bytes.
"""
import struct
import sys


def note(owner, ntype, desc):
    name = owner.encode() + b"\0"
    out = struct.pack("<III", len(name), len(desc), ntype) + name
    out += b"\0" * (-len(out) % 4) + desc
    return out + b"\0" * (-len(out) % 4)


prstatus = bytearray(336)
struct.pack_into("<h", prstatus, 12, 11)
struct.pack_into("<I", prstatus, 32, 42)
psinfo = bytearray(136)
struct.pack_into("<I", psinfo, 24, 7)
psinfo[40:44] = b"prog"
psinfo[56:63] = b"prog -x"
notes = note("CORE", 1, bytes(prstatus)) + note("CORE", 3, bytes(psinfo)) + note("CORE", 6, b"\1" * 32)

phoff, phnum = 64, 3
notes_off = phoff + 56 * phnum
load_off = (notes_off + len(notes) + 0xfff) & ~0xfff
phdrs = struct.pack("<IIQQQQQQ", 4, 4, notes_off, 0, 0, len(notes), 0, 4)
phdrs += struct.pack("<IIQQQQQQ", 1, 6, load_off, 0x400000, 0, 0x100, 0x300, 0x1000)
phdrs += struct.pack("<IIQQQQQQ", 0x6474e551, 6, 0, 0, 0, 0, 0x10, 16)
ehdr = b"\x7fELF\x02\x01\x01" + b"\0" * 9 + struct.pack("<HHIQQQIHHHHHH", 4, 62, 1, 0, phoff, 0, 0, 64, 56, phnum,
                                                           64, 0, 0)
data = ehdr + phdrs + notes
data += b"\0" * (load_off - len(data)) + b"\xaa" * 0x100
if len(sys.argv) > 2:
    data = data[:load_off + 0x10]
open(sys.argv[1], "wb").write(data)
