#!/usr/bin/env python3
"""Prints the header fields of a PE image or of a PE-style object (one
without an optional header, which LLVM's readers refuse), and checks the
image's CheckSum against a sum computed here, independently of the writer.

  pecheck.py FILE        one "FIELD VALUE" line per field, then a line per
                         section header, then "length N" and, for a file
                         with an optional header, "checksum ok" or
                         "checksum bad: stored 0x.., computed 0x.."
  pecheck.py --mask FILE OUT
                         a copy of FILE with the fields that change from
                         run to run zeroed (TimeDateStamp, CheckSum), for
                         comparing outputs byte by byte

The sum: the file as 16-bit little-endian words (a last odd byte alone),
the CheckSum field itself counted as zero, with every carry out of 16 bits
added back in, plus the file's length.
"""
import struct
import sys

LFANEW = 60
COFF_HEADER = 20
SECTION_HEADER = 40
CHECKSUM_IN_OPTIONAL = 64

COFF_FIELDS = ('Machine', 'NumberOfSections', 'TimeDateStamp', 'PointerToSymbolTable', 'NumberOfSymbols',
               'SizeOfOptionalHeader', 'Characteristics')
OPTIONAL_FIELDS = (
    ('Magic', 0, 'H'), ('SizeOfCode', 4, 'I'), ('SizeOfInitializedData', 8, 'I'),
    ('SizeOfUninitializedData', 12, 'I'), ('AddressOfEntryPoint', 16, 'I'), ('BaseOfCode', 20, 'I'),
    ('BaseOfData', 24, 'I'), ('ImageBase', 28, 'I'), ('SectionAlignment', 32, 'I'), ('FileAlignment', 36, 'I'),
    ('SizeOfImage', 56, 'I'), ('SizeOfHeaders', 60, 'I'), ('CheckSum', 64, 'I'), ('Subsystem', 68, 'H'),
    ('SizeOfStackReserve', 72, 'I'), ('SizeOfStackCommit', 76, 'I'), ('SizeOfHeapReserve', 80, 'I'),
    ('SizeOfHeapCommit', 84, 'I'), ('NumberOfRvaAndSizes', 92, 'I'))


def pe_checksum(data, field):
    total = 0
    for at in range(0, len(data), 2):
        if field <= at < field + 4:
            continue
        word = data[at] | (data[at + 1] << 8 if at + 1 < len(data) else 0)
        total += word
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def mask(name, out):
    data = bytearray(open(name, 'rb').read())
    lfanew = struct.unpack_from('<I', data, LFANEW)[0]
    struct.pack_into('<I', data, lfanew + 8, 0)
    if struct.unpack_from('<H', data, lfanew + 20)[0]:
        struct.pack_into('<I', data, lfanew + 4 + COFF_HEADER + CHECKSUM_IN_OPTIONAL, 0)
    open(out, 'wb').write(data)


def main():
    if sys.argv[1] == '--mask':
        mask(sys.argv[2], sys.argv[3])
        return
    data = open(sys.argv[1], 'rb').read()
    if data[:2] != b'MZ':
        sys.exit('no DOS header')
    lfanew = struct.unpack_from('<I', data, LFANEW)[0]
    print('e_lfanew 0x%x' % lfanew)
    if data[lfanew:lfanew + 4] != b'PE\0\0':
        sys.exit('no PE signature')
    coff = lfanew + 4
    values = struct.unpack_from('<HHIIIHH', data, coff)
    for name, value in zip(COFF_FIELDS, values):
        print('%s 0x%x' % (name, value))
    sections, opt_size = values[1], values[5]
    optional = coff + COFF_HEADER
    for name, offset, form in OPTIONAL_FIELDS if opt_size else ():
        print('%s 0x%x' % (name, struct.unpack_from('<' + form, data, optional + offset)[0]))
    if opt_size:
        for i in range(16):
            rva, size = struct.unpack_from('<II', data, optional + 96 + 8 * i)
            print('Directory %d 0x%x 0x%x' % (i, rva, size))
    table = optional + opt_size
    for i in range(sections):
        (name, vsize, rva, raw_size, raw_ptr, rel_ptr, line_ptr, nrel, nline,
         flags) = struct.unpack_from('<8sIIIIIIHHI', data, table + SECTION_HEADER * i)
        print('section %s vsize=0x%x rva=0x%x rawsize=0x%x rawptr=0x%x relptr=0x%x lineptr=0x%x nreloc=%d '
              'nline=%d flags=0x%x' % (name.rstrip(b'\0').decode('latin-1'), vsize, rva, raw_size, raw_ptr,
                                       rel_ptr, line_ptr, nrel, nline, flags))
    print('length %d' % len(data))
    if opt_size:
        field = optional + CHECKSUM_IN_OPTIONAL
        stored = struct.unpack_from('<I', data, field)[0]
        computed = pe_checksum(data, field)
        if stored == computed:
            print('checksum ok')
        else:
            print('checksum bad: stored 0x%x, computed 0x%x' % (stored, computed))


main()
