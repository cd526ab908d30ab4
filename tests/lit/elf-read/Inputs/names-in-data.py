#!/usr/bin/env python3
"""Writes an object whose section names are read from its relocated .data
section (e_shstrndx names .data, whose bytes are the name table):
names-in-data.py OUT"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(__file__))
from mkelf import Elf, SHF_ALLOC, SHF_EXEC, SHF_INFO_LINK, strtab, with_symbols  # noqa: E402

SHF_WRITE = 0x1
e = Elf()
text = e.add(".text", "PROGBITS", b"\xc3" * 16, flags=SHF_ALLOC | SHF_EXEC, align=16)
data = e.add(".data", "PROGBITS", b"", flags=SHF_ALLOC | SHF_WRITE, align=8)
symtab = with_symbols(e, ["_start"], text)
rela = struct.pack("<QQq", 0, (1 << 32) | 1, 0)  # R_X86_64_64 _start at .data+0
e.add(".rela.data", "RELA", rela, link=symtab, info=data, entsize=24, flags=SHF_INFO_LINK, align=8)
# The bytes the writer gives its own name table, so every name is found.
e.sections[data].data = strtab(*[s.name for s in e.sections[1:]] + [".shstrtab"])[0]
e.header_patch = {"e_shstrndx": data}
with open(sys.argv[1], "wb") as f:
    f.write(e.build())
