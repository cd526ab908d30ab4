#!/usr/bin/env python3
"""mkcore.py OUT [KIND]: a small x86-64 core file.

Program headers: 0 PT_NOTE (process status of thread 42, signal 11,
process information of "prog" with "prog -x " (the trailing space as a
kernel writes it), an auxiliary vector), 1
PT_LOAD with 0x100 bytes in the file and 0x300 in memory, 2 a stack header.
With KIND "truncate" the file ends before the load segment's bytes. The
other kinds replace the notes by another system's:
  netbsd        the process information of thread 5: pid 99, signal 6,
                command "netprog"
  netbsd-short  the same cut two bytes into the pid (and before the command)
  qnx           the status of thread 3: pid 77, signal 9
  qnx-short     the same cut one byte into the signal
  x32           the 32-bit x86-64 ABI's status (296 bytes) and information
                (124 bytes) of thread 43, pid 8, signal 4, "x32prog a "
  freebsd       an i386 FreeBSD core (version 1): thread 1234, signal 11,
                76 bytes of registers, "bsdprog" with "bsdprog -v "
  freebsd-v2    the same notes of version 2
  freebsd-bigregs  version 1 with a register size past the descriptor
  openbsd       OpenBSD's process information (pid 55, signal 10,
                "obsdprog"), registers, floating-point registers, the
                extended ones, the auxiliary vector and the cookie
  win32         a Windows process (pid 66, signal 5), thread 9 and a module
                at 0x400000
  spu           an SPU context file note
  aarch64       an aarch64 core: a process status the generic vector does
                not read and floating-point registers
The core's class and machine follow the notes (x86-64 unless named).
"""
import struct
import sys


def note(owner, ntype, desc):
    name = owner.encode() + b"\0"
    out = struct.pack("<III", len(name), len(desc), ntype) + name
    out += b"\0" * (-len(out) % 4) + desc
    return out + b"\0" * (-len(out) % 4)


def linux_process(prstatus_size, tid_at, tid, signal, psinfo_size, pid_at, pid, name_at, name, command):
    """A Linux core's process status and information notes (the command
    line 16 bytes after the program name)."""
    prstatus = bytearray(prstatus_size)
    struct.pack_into("<h", prstatus, 12, signal)
    struct.pack_into("<I", prstatus, tid_at, tid)
    psinfo = bytearray(psinfo_size)
    struct.pack_into("<I", psinfo, pid_at, pid)
    psinfo[name_at:name_at + len(name)] = name
    psinfo[name_at + 16:name_at + 16 + len(command)] = command
    return note("CORE", 1, bytes(prstatus)) + note("CORE", 3, bytes(psinfo))


# A kernel leaves a space after the last argument.
notes = linux_process(336, 32, 42, 11, 136, 24, 7, 40, b"prog", b"prog -x ") + note("CORE", 6, b"\1" * 32)

kind = sys.argv[2] if len(sys.argv) > 2 else ""
netbsd_procinfo = bytearray(0x7c + 8)
struct.pack_into("<I", netbsd_procinfo, 8, 6)
struct.pack_into("<I", netbsd_procinfo, 0x50, 99)
netbsd_procinfo[0x7c:0x83] = b"netprog"
qnx_status = bytearray(16)
struct.pack_into("<IIhh", qnx_status, 0, 77, 3, 0, 0)
struct.pack_into("<h", qnx_status, 14, 9)



def freebsd_notes(version, regsize=76):
    prstatus = bytearray(28 + 76)
    struct.pack_into("<IIIIIII", prstatus, 0, version, len(prstatus), regsize, 0, 0, 11, 1234)
    psinfo = bytearray(108)
    struct.pack_into("<II", psinfo, 0, version, len(psinfo))
    psinfo[8:15] = b"bsdprog"
    psinfo[25:36] = b"bsdprog -v "
    return note("FreeBSD", 1, bytes(prstatus)) + note("FreeBSD", 3, bytes(psinfo))


openbsd_procinfo = bytearray(0x48 + 32)
struct.pack_into("<I", openbsd_procinfo, 8, 10)
struct.pack_into("<I", openbsd_procinfo, 0x20, 55)
openbsd_procinfo[0x48:0x50] = b"obsdprog"
openbsd = (note("OpenBSD", 10, bytes(openbsd_procinfo)) + note("OpenBSD", 20, b"\2" * 24) +
           note("OpenBSD", 21, b"\3" * 20) + note("OpenBSD", 22, b"\4" * 12) + note("OpenBSD", 11, b"\5" * 16) +
           note("OpenBSD", 23, b"\6" * 8))


def win32(kind, *words):
    desc = bytearray(728)
    struct.pack_into("<I", desc, 0, kind)
    for offset, value in words:
        struct.pack_into("<I", desc, offset, value)
    return note("win32", 18, bytes(desc))


other_notes = {
    "netbsd": note("NetBSD-CORE@5", 1, bytes(netbsd_procinfo)),
    "netbsd-short": note("NetBSD-CORE@5", 1, bytes(netbsd_procinfo[:0x52])),
    "qnx": note("QNX", 8, bytes(qnx_status)),
    "qnx-short": note("QNX", 8, bytes(qnx_status[:15])),
    "x32": linux_process(296, 24, 43, 4, 124, 12, 8, 28, b"x32prog", b"x32prog a "),
    "freebsd": freebsd_notes(1),
    "freebsd-v2": freebsd_notes(2),
    "freebsd-bigregs": freebsd_notes(1, regsize=77),
    "openbsd": openbsd,
    "win32": win32(1, (8, 66), (12, 5)) + win32(2, (8, 9)) + win32(3, (4, 0x400000)),
    "spu": note("SPU/7/regs", 1, b"\7" * 12),
    "aarch64": note("CORE", 1, bytes(392)) + note("CORE", 2, b"\1" * 528),
}
notes = other_notes.get(kind, notes)
# (class, machine) of the core.
machines = {"x32": (1, 62), "freebsd": (1, 3), "freebsd-v2": (1, 3), "freebsd-bigregs": (1, 3), "aarch64": (2, 183)}
elf_class, machine = machines.get(kind, (2, 62))

phnum = 3
if elf_class == 2:
    phoff, phentsize, ehsize = 64, 56, 64

    def phdr(p_type, p_flags, offset, vaddr, filesz, memsz, align):
        return struct.pack("<IIQQQQQQ", p_type, p_flags, offset, vaddr, 0, filesz, memsz, align)
else:
    phoff, phentsize, ehsize = 52, 32, 52

    def phdr(p_type, p_flags, offset, vaddr, filesz, memsz, align):
        return struct.pack("<IIIIIIII", p_type, offset, vaddr, 0, filesz, memsz, p_flags, align)
notes_off = phoff + phentsize * phnum
load_off = (notes_off + len(notes) + 0xfff) & ~0xfff
phdrs = phdr(4, 4, notes_off, 0, len(notes), 0, 4)
phdrs += phdr(1, 6, load_off, 0x400000, 0x100, 0x300, 0x1000)
phdrs += phdr(0x6474e551, 6, 0, 0, 0, 0x10, 16)
ident = b"\x7fELF" + bytes([elf_class, 1, 1]) + b"\0" * 9
if elf_class == 2:
    ehdr = ident + struct.pack("<HHIQQQIHHHHHH", 4, machine, 1, 0, phoff, 0, 0, ehsize, phentsize, phnum, 64, 0, 0)
else:
    ehdr = ident + struct.pack("<HHIIIIIHHHHHH", 4, machine, 1, 0, phoff, 0, 0, ehsize, phentsize, phnum, 40, 0, 0)
data = ehdr + phdrs + notes
data += b"\0" * (load_off - len(data)) + b"\xaa" * 0x100
if kind == "truncate":
    data = data[:load_off + 0x10]
open(sys.argv[1], "wb").write(data)
