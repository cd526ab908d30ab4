#!/usr/bin/env python3
"""mkcore.py OUT [KIND]: a small x86-64 core file.

Program headers: 0 PT_NOTE (process status of thread 42, signal 11,
process information of "prog" with "prog -x", an auxiliary vector), 1
PT_LOAD with 0x100 bytes in the file and 0x300 in memory, 2 a stack header.
With KIND "truncate" the file ends before the load segment's bytes. The
other kinds replace the notes by another system's:
  netbsd        the process information of thread 5: pid 99, signal 6,
                command "netprog"
  netbsd-short  the same cut two bytes into the pid (and before the command)
  qnx           the status of thread 3: pid 77, signal 9
  qnx-short     the same cut one byte into the signal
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

kind = sys.argv[2] if len(sys.argv) > 2 else ""
netbsd_procinfo = bytearray(0x7c + 8)
struct.pack_into("<I", netbsd_procinfo, 8, 6)
struct.pack_into("<I", netbsd_procinfo, 0x50, 99)
netbsd_procinfo[0x7c:0x83] = b"netprog"
qnx_status = bytearray(16)
struct.pack_into("<IIhh", qnx_status, 0, 77, 3, 0, 0)
struct.pack_into("<h", qnx_status, 14, 9)
other_notes = {
    "netbsd": note("NetBSD-CORE@5", 1, bytes(netbsd_procinfo)),
    "netbsd-short": note("NetBSD-CORE@5", 1, bytes(netbsd_procinfo[:0x52])),
    "qnx": note("QNX", 8, bytes(qnx_status)),
    "qnx-short": note("QNX", 8, bytes(qnx_status[:15])),
}
notes = other_notes.get(kind, notes)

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
if kind == "truncate":
    data = data[:load_off + 0x10]
open(sys.argv[1], "wb").write(data)
