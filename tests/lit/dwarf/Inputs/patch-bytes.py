#!/usr/bin/env python3
"""Writes a copy of a file with bytes replaced: patch-bytes.py IN OUT
OFFSET=HEXBYTES..."""
import sys

data = bytearray(open(sys.argv[1], 'rb').read())
for spec in sys.argv[3:]:
    at, hexbytes = spec.split('=')
    new = bytes.fromhex(hexbytes)
    data[int(at, 0):int(at, 0) + len(new)] = new
open(sys.argv[2], 'wb').write(data)
