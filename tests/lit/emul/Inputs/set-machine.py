#!/usr/bin/env python3
"""Sets e_machine of an ELF file (little-endian), to make L1OM (180) and
K1OM (181) inputs out of x86-64 ones."""
import struct
import sys

path, machine = sys.argv[1], int(sys.argv[2], 0)
data = bytearray(open(path, 'rb').read())
if data[:4] != b'\x7fELF':
    sys.exit(path + ': not ELF')
struct.pack_into('<H', data, 18, machine)
open(path, 'wb').write(data)
