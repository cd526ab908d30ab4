#!/usr/bin/env python3
"""Edits an ELF64 little-endian file in place of a copy:
  elf-edit.py IN OUT addend SECTION SYMBOL VALUE  the r_addend of the entry
                                                  against SYMBOL
  elf-edit.py IN OUT no-null                      every DT_NULL of .dynamic
                                                  becomes DT_DEBUG
  elf-edit.py IN OUT move SECTION                 the section's contents (its
                                                  sh_offset) far past the end"""
import re
import struct
import subprocess
import sys


def entry_of(path, wanted_section, symbol):
    """The index of the first relocation of a section against a symbol."""
    text = subprocess.run(['llvm-readelf', '-r', path], check=True, capture_output=True, text=True).stdout
    index, inside = 0, False
    for line in text.splitlines():
        m = re.match(r"Relocation section '(\S+)'", line)
        if m:
            inside, index = m.group(1) == wanted_section, 0
            continue
        fields = line.split()
        if inside and len(fields) >= 5 and re.fullmatch(r'[0-9a-f]+', fields[0]):
            if fields[4].split('@')[0] == symbol:
                return index
            index += 1
    sys.exit('no relocation against ' + symbol)


def header(data, wanted):
    """The position of a section's header."""
    shoff, = struct.unpack_from('<Q', data, 0x28)
    shnum, shstrndx = struct.unpack_from('<HH', data, 0x3c)
    names = struct.unpack_from('<Q', data, shoff + shstrndx * 64 + 24)[0]
    for i in range(shnum):
        at = shoff + i * 64
        n = struct.unpack_from('<I', data, at)[0]
        if data[names + n:data.index(0, names + n)].decode() == wanted:
            return at
    sys.exit('no section ' + wanted)


def section(data, wanted):
    """A section's file offset and size."""
    return struct.unpack_from('<QQ', data, header(data, wanted) + 24)


data = bytearray(open(sys.argv[1], 'rb').read())
if sys.argv[3] == 'addend':
    off, _ = section(data, sys.argv[4])
    index = entry_of(sys.argv[1], sys.argv[4], sys.argv[5])
    struct.pack_into('<q', data, off + 24 * index + 16, int(sys.argv[6], 0))
elif sys.argv[3] == 'move':
    struct.pack_into('<Q', data, header(data, sys.argv[4]) + 24, 0x7fffff00)
else:
    off, size = section(data, '.dynamic')
    for at in range(off, off + size, 16):
        if struct.unpack_from('<q', data, at)[0] == 0:
            struct.pack_into('<q', data, at, 21)
open(sys.argv[2], 'wb').write(data)
