#!/usr/bin/env python3
"""Sets the ELF section type (and, when given, the entry size) of one named section of a 64-bit little-endian
object, for inputs the assembler will not write (allocated SHT_RELA)."""
import struct
import sys

path, name, new_type = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3], 0)
entsize = int(sys.argv[4], 0) if len(sys.argv) > 4 else None
data = bytearray(open(path, 'rb').read())
shoff, = struct.unpack_from('<Q', data, 0x28)
shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)
strtab_offset, = struct.unpack_from('<Q', data, shoff + shstrndx * shentsize + 0x18)
for index in range(shnum):
    header = shoff + index * shentsize
    name_offset, = struct.unpack_from('<I', data, header)
    start = strtab_offset + name_offset
    if data[start:data.index(b'\0', start)] == name:
        struct.pack_into('<I', data, header + 4, new_type)
        if entsize is not None:
            struct.pack_into('<Q', data, header + 0x38, entsize)
        open(path, 'wb').write(data)
        sys.exit(0)
sys.exit('no section ' + sys.argv[2])
