#!/usr/bin/env python3
"""set-shdr.py IN OUT SECTION FIELD VALUE: copy an ELF object of either class
with one field (flags, offset, size, link, info, align, entsize) of the header of
the named section set to VALUE."""
import struct
import sys

src, dst, section, field, value = sys.argv[1:6]
data = bytearray(open(src, "rb").read())
is64 = data[4] == 2
if is64:
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3a)
    fields = {"flags": (8, 8), "offset": (24, 8), "size": (32, 8), "link": (40, 4), "info": (44, 4), "align": (48, 8), "entsize": (56, 8)}
    stroff_at = 24
else:
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2e)
    fields = {"flags": (8, 4), "offset": (16, 4), "size": (20, 4), "link": (24, 4), "info": (28, 4), "align": (32, 4), "entsize": (36, 4)}
    stroff_at = 16
w = 8 if is64 else 4
strtab = int.from_bytes(data[shoff + shstrndx * shentsize + stroff_at:][:w], "little")
for i in range(shnum):
    hdr = shoff + i * shentsize
    name_off = int.from_bytes(data[hdr:hdr + 4], "little")
    end = data.index(b"\0", strtab + name_off)
    if data[strtab + name_off:end].decode() == section:
        off, width = fields[field]
        data[hdr + off:hdr + off + width] = (int(value, 0) & ((1 << (8 * width)) - 1)).to_bytes(width, "little")
        break
else:
    sys.exit("no section " + section)
open(dst, "wb").write(data)
