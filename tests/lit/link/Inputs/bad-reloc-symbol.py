#!/usr/bin/env python3
"""Points the first relocation of section SECTION of an ELF64 object at a
symbol index past the symbol table: bad-reloc-symbol.py FILE SECTION"""
import struct
import sys

import elf64

path, wanted = sys.argv[1], sys.argv[2].encode()
data = bytearray(open(path, 'rb').read())
h = elf64.find(data, wanted)
if h is None:
    sys.exit('no section ' + sys.argv[2])
r_info, = struct.unpack_from('<Q', data, h[4] + 8)
struct.pack_into('<Q', data, h[4] + 8, (0x7fff << 32) | (r_info & 0xffffffff))
open(path, 'wb').write(data)
