#!/usr/bin/env python3
"""Makes the first entry of the .eh_frame section of an ELF64 object claim
more bytes than the section holds: bad-frame-length.py FILE"""
import struct
import sys

import elf64

path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
h = elf64.find(data, b'.eh_frame')
if h is None:
    sys.exit('no .eh_frame')
struct.pack_into('<I', data, h[4], h[5] + 0x100)
open(path, 'wb').write(data)
