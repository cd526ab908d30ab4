#!/usr/bin/env python3
"""Rewrites the size word of the first base-relocation block of a PE image.

Usage: reloc-block.py IN OUT SIZE
The block is found through the ".reloc" section header; SIZE may be any
32-bit number, so that a reader meets a block smaller than its header or
one that runs past the section.
"""
import struct
import sys


def main():
    src, dst, size = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
    data = bytearray(open(src, 'rb').read())
    lfanew = struct.unpack_from('<I', data, 0x3c)[0]
    sections, opt_size = struct.unpack_from('<H', data, lfanew + 6)[0], struct.unpack_from('<H', data, lfanew + 20)[0]
    header = lfanew + 24 + opt_size
    for i in range(sections):
        at = header + 40 * i
        if data[at:at + 8].rstrip(b'\0') == b'.reloc':
            raw = struct.unpack_from('<I', data, at + 20)[0]
            struct.pack_into('<I', data, raw + 4, size)
            open(dst, 'wb').write(data)
            return 0
    sys.stderr.write('no .reloc section\n')
    return 1


if __name__ == '__main__':
    sys.exit(main())
