#!/usr/bin/env python3
"""Points the first relocation of section SECTION of an ELF64 object at a
symbol index past the symbol table: bad-reloc-symbol.py FILE SECTION"""
import struct
import sys

path, wanted = sys.argv[1], sys.argv[2].encode()
data = bytearray(open(path, 'rb').read())
shoff, = struct.unpack_from('<Q', data, 0x28)
shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)
def header(i):
    return struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize)
strtab = header(shstrndx)
def name(h):
    at = strtab[4] + h[0]
    return bytes(data[at:data.index(0, at)])
for i in range(shnum):
    h = header(i)
    if name(h) == wanted:
        r_info, = struct.unpack_from('<Q', data, h[4] + 8)
        struct.pack_into('<Q', data, h[4] + 8, (0x7fff << 32) | (r_info & 0xffffffff))
        open(path, 'wb').write(data)
        sys.exit(0)
sys.exit('no section ' + sys.argv[2])
