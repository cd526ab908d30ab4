#!/usr/bin/env python3
"""Turns common symbols of a 64-bit little-endian ELF object into large
commons (section index 0xff02), as compilers of the medium and large code
models write them.

usage: large-common.py OBJECT NAME...
"""
import struct
import sys

SHT_SYMTAB = 2
SHN_COMMON = 0xfff2
SHN_X86_64_LCOMMON = 0xff02


def main():
    path, names = sys.argv[1], set(sys.argv[2:])
    data = bytearray(open(path, 'rb').read())
    shoff, = struct.unpack_from('<Q', data, 0x28)
    shentsize, shnum = struct.unpack_from('<HH', data, 0x3a)
    headers = [struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize) for i in range(shnum)]
    changed = set()
    for sh in headers:
        if sh[1] != SHT_SYMTAB:
            continue
        strtab = headers[sh[6]]
        for off in range(sh[4], sh[4] + sh[5], sh[9]):
            st_name, _, _, st_shndx = struct.unpack_from('<IBBH', data, off)
            start = strtab[4] + st_name
            name = data[start:data.index(b'\0', start)].decode()
            if name in names and st_shndx == SHN_COMMON:
                struct.pack_into('<H', data, off + 6, SHN_X86_64_LCOMMON)
                changed.add(name)
    if changed != names:
        sys.exit('no common symbol: ' + ' '.join(sorted(names - changed)))
    open(path, 'wb').write(data)


if __name__ == '__main__':
    main()
