#!/usr/bin/env python3
"""Lists the relocations of a PE-style object (no optional header, which
LLVM's readers refuse) with the names of the symbols they name, read
independently of the library:

  pe-relocs.py FILE     one "SECTION ADDRESS TYPE SYMBOL" line a relocation;
                        SYMBOL is "<aux>" for an auxiliary entry and
                        "<bad INDEX>" for an index outside the table
  pe-relocs.py --symbols FILE
                        one "INDEX NAME value=V section=N class=C" line a
                        symbol, and for each auxiliary entry "INDEX aux
                        tag=T end=E lineptr=L" (the function-record fields)
"""
import struct
import sys

NRELOC_OVFL = 0x1000000


def entries(data, symptr, nsyms):
    """Each symbol entry of the table: its index, its name and its 18 bytes."""
    strings = data[symptr + 18 * nsyms:]
    index = 0
    while index < nsyms:
        raw = data[symptr + 18 * index:symptr + 18 * index + 18]
        if raw[0:4] == b'\0\0\0\0':
            offset = struct.unpack_from('<I', raw, 4)[0]
            name = strings[offset:strings.index(b'\0', offset)].decode()
        else:
            name = raw[0:8].rstrip(b'\0').decode()
        yield index, name, raw
        index += 1 + raw[17]


def symbols(data):
    lfanew = struct.unpack_from('<I', data, 60)[0]
    _, _, _, symptr, nsyms, _, _ = struct.unpack_from('<HHIIIHH', data, lfanew + 4)
    for index, name, raw in entries(data, symptr, nsyms):
        value, section, _, cls, naux = struct.unpack_from('<IhHBB', raw, 8)
        print('%d %s value=0x%x section=%d class=%d' % (index, name, value, section, cls))
        for a in range(1, naux + 1):
            tag, _, lineptr, end = struct.unpack_from('<IIII', data, symptr + 18 * (index + a))
            print('%d aux tag=%d end=%d lineptr=0x%x' % (index + a, tag, end, lineptr))


def main():
    if sys.argv[1] == '--symbols':
        symbols(open(sys.argv[2], 'rb').read())
        return
    data = open(sys.argv[1], 'rb').read()
    lfanew = struct.unpack_from('<I', data, 60)[0]
    _, nsections, _, symptr, nsyms, opt, _ = struct.unpack_from('<HHIIIHH', data, lfanew + 4)
    names = []
    for _, name, raw in entries(data, symptr, nsyms):
        names.append(name)
        names.extend(['<aux>'] * raw[17])
    at = lfanew + 24 + opt
    for _ in range(nsections):
        name, _, _, _, _, relptr, _, nreloc, _, flags = struct.unpack_from('<8sIIIIIIHHI', data, at)
        at += 40
        if relptr == 0:
            continue
        first = 0
        if flags & NRELOC_OVFL:
            nreloc = struct.unpack_from('<I', data, relptr)[0] - 1
            first = 1
        for k in range(first, first + nreloc):
            address, symbol, rtype = struct.unpack_from('<IIH', data, relptr + 10 * k)
            shown = names[symbol] if symbol < len(names) else '<bad %d>' % symbol
            print('%s 0x%x %d %s' % (name.rstrip(b'\0').decode(), address, rtype, shown))


if __name__ == '__main__':
    main()
