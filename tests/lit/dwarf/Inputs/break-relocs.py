#!/usr/bin/env python3
"""Copies an ELF64 little-endian object and moves the named section's
contents (its sh_offset) far past the end of the file."""
import struct
import sys

src, name, dst = sys.argv[1:4]
d = bytearray(open(src, 'rb').read())
shoff = struct.unpack_from('<Q', d, 0x28)[0]
shnum, shstrndx = struct.unpack_from('<HH', d, 0x3c)
names = struct.unpack_from('<Q', d, shoff + shstrndx * 64 + 24)[0]
for i in range(shnum):
    at = shoff + i * 64
    n = struct.unpack_from('<I', d, at)[0]
    if d[names + n:d.index(0, names + n)].decode() == name:
        struct.pack_into('<Q', d, at + 24, 0x7fffff00)
open(dst, 'wb').write(d)
