#!/usr/bin/env python3
"""Makes the PE inputs of the qel-pe tests.

  mkpe.py move IMAGE OUT       an lld-link image with its PE signature moved
                               from lld-link's 0x78 to 0x80
  mkpe.py wrap OBJ OUT         a COFF object (clang --target=i386-pc-win32 -c)
                               in an image shell: a DOS header, the signature
                               at 0x80, no optional header, every position
                               moved, and each section's relocations in the
                               overflow form (a first record whose address is
                               the count plus one; the header's relocation
                               count field, which an image reads as the high
                               half of the line-number count, is 0)
  mkpe.py case NAME OUT        one of the described files of CASES below
  mkpe.py ilf NAME OUT         one of the short import records of ILF_CASES
"""
import struct
import sys

DOS_AREA = 128
SIGNATURE = b'PE\0\0'
COFF_HEADER = 20
SECTION_HEADER = 18 + 22
NRELOC_OVFL = 0x1000000


def dos_header(lfanew, size=DOS_AREA):
    """The DOS header and stub area, with the signature offset."""
    area = bytearray(max(size, 64))
    area[0:2] = b'MZ'
    struct.pack_into('<I', area, 60, lfanew)
    return area


def move_signature(data, new_lfanew=0x80):
    old = struct.unpack_from('<I', data, 60)[0]
    nsections = struct.unpack_from('<H', data, old + 6)[0]
    opt = struct.unpack_from('<H', data, old + 20)[0]
    end = old + 4 + COFF_HEADER + opt + nsections * SECTION_HEADER
    headers = bytes(data[old:end])
    out = bytearray(data)
    first_raw = min(struct.unpack_from('<I', data, old + 4 + COFF_HEADER + opt + i * SECTION_HEADER + 20)[0]
                    for i in range(nsections))
    assert new_lfanew + len(headers) <= first_raw, 'no room for the headers'
    out[old:end] = bytes(end - old)
    out[new_lfanew:new_lfanew + len(headers)] = headers
    struct.pack_into('<I', out, 60, new_lfanew)
    return out


def wrap_object(obj):
    machine, nsections, stamp, symptr, nsyms, opt, chars = struct.unpack_from('<HHIIIHH', obj, 0)
    assert opt == 0
    sections = []
    for i in range(nsections):
        at = COFF_HEADER + i * SECTION_HEADER
        sections.append(list(struct.unpack_from('<8sIIIIIIHHI', obj, at)))
    header_size = DOS_AREA + 4 + COFF_HEADER + nsections * SECTION_HEADER
    out = bytearray(header_size)
    out[0:DOS_AREA] = dos_header(DOS_AREA)
    body = bytearray()
    for s in sections:
        name, vsize, vaddr, rawsize, rawptr, relptr, lnptr, nrel, nln, flags = s
        if rawptr and rawsize:
            s[4] = header_size + len(body)
            body += obj[rawptr:rawptr + rawsize]
        if nrel:
            s[5] = header_size + len(body)
            body += struct.pack('<IIH', nrel + 1, 0, 0)
            body += obj[relptr:relptr + 10 * nrel]
            s[9] = flags | NRELOC_OVFL
        else:
            s[5] = 0
        s[7] = 0  # the relocation count travels in the first record
        assert nln == 0
    new_symptr = header_size + len(body) if symptr else 0
    body += obj[symptr:] if symptr else b''
    out[DOS_AREA:DOS_AREA + 4] = SIGNATURE
    struct.pack_into('<HHIIIHH', out, DOS_AREA + 4, machine, nsections, stamp, new_symptr, nsyms, 0, chars)
    for i, s in enumerate(sections):
        struct.pack_into('<8sIIIIIIHHI', out, DOS_AREA + 4 + COFF_HEADER + i * SECTION_HEADER, *s)
    return out + body


# ---------------------------------------------------------------------------
# Described files: an image shell with given sections, symbols and strings.

def sym(name, value=0, section=0, type=0, cls=2, aux=()):
    return {'name': name, 'value': value, 'section': section, 'type': type, 'class': cls, 'aux': list(aux)}


def scn_aux(length=0, nreloc=0, nlnno=0, checksum=0, assoc=0, selection=0):
    return struct.pack('<IHHIHBxxx', length, nreloc, nlnno, checksum, assoc, selection)


def fcn_aux(tag=0, size=0, lnnoptr=0, next=0):
    return struct.pack('<IIIIH', tag, size, lnnoptr, next, 0)


def bf_aux(line):
    return struct.pack('<IHHIIH', 0, line, 0, 0, 0, 0)


def build(sections=(), symbols=(), lfanew=0x80, opthdr=b'', machine=0x14c, characteristics=0x0102,
          strings=None, string_size=None, symbol_count=None, truncate=None):
    """Lays out a file: headers, each section's contents, relocations and
    line numbers, then the symbol table and the string table."""
    strtab = bytearray(strings or b'')
    raw_symbols = bytearray()
    for s in symbols:
        name = s['name'].encode() if isinstance(s['name'], str) else s['name']
        if isinstance(name, int):
            field = struct.pack('<II', 0, name)
        elif len(name) <= 8:
            field = name.ljust(8, b'\0')
        else:
            field = struct.pack('<II', 0, 4 + len(strtab))
            strtab += name + b'\0'
        raw_symbols += field + struct.pack('<IhHBB', s['value'] & 0xffffffff, s['section'], s['type'], s['class'],
                                           s.get('naux', len(s['aux'])))
        for a in s['aux']:
            raw_symbols += a.ljust(18, b'\0')
    nsyms = symbol_count if symbol_count is not None else len(raw_symbols) // 18

    head = max(lfanew, 64) + 4 + COFF_HEADER + len(opthdr) + len(sections) * SECTION_HEADER
    out = bytearray(head)
    out[0:64] = dos_header(lfanew, 64)[0:64]
    body = bytearray()
    headers = []
    for s in sections:
        data = s.get('data', b'')
        rawptr = head + len(body) if data else 0
        body += data
        relocs = s.get('relocs', [])
        relptr = 0
        if relocs or s.get('ovfl_address') is not None:
            relptr = head + len(body)
            if s.get('ovfl_address') is not None:
                body += struct.pack('<IIH', s['ovfl_address'], 0, 0)
            for r in relocs:
                body += struct.pack('<IIH', *r)
        lines = s.get('lines', [])
        lnptr = 0
        if lines:
            lnptr = head + len(body)
            for l in lines:
                body += struct.pack('<IH', *l)
        name = s['name'].encode().ljust(8, b'\0')[:8]
        headers.append(struct.pack('<8sIIIIIIHHI', name, s.get('vsize', 0), s.get('vaddr', 0),
                                   s.get('rawsize', len(data)), s.get('rawptr', rawptr), relptr,
                                   s.get('lnptr', lnptr), s.get('nreloc_field', 0),
                                   s.get('nlnno_field', len(lines)), s.get('flags', 0x60000020)))
    symptr = head + len(body) if raw_symbols else 0
    body += raw_symbols
    size = string_size if string_size is not None else 4 + len(strtab)
    body += struct.pack('<I', size) + strtab
    out[lfanew:lfanew + 4] = SIGNATURE
    struct.pack_into('<HHIIIHH', out, lfanew + 4, machine, len(sections), 0, symptr, nsyms, len(opthdr),
                     characteristics)
    at = lfanew + 4 + COFF_HEADER
    out[at:at + len(opthdr)] = opthdr
    at += len(opthdr)
    for h in headers:
        out[at:at + SECTION_HEADER] = h
        at += SECTION_HEADER
    result = out + body
    return result[:truncate] if truncate is not None else result


def text_section(**kw):
    base = {'name': '.text', 'data': b'\x90' * 16, 'flags': 0x60000020}
    base.update(kw)
    return base


def plain():
    return build([text_section()], [sym('.text', 0, 1, 0, 3, [scn_aux(16)]), sym('_f', 0, 1, 0x20, 2)])


def optional_header(size):
    opt = bytearray(size)
    struct.pack_into('<H', opt, 0, 0x10b)
    if size >= 32:
        struct.pack_into('<I', opt, 28, 0x400000)
    return bytes(opt)


def line_table_image():
    """Two functions in .text, written out of address order: g at 0x40 with
    lines 10 and 11, f at 0x10 with lines 20 to 22; each has a ".bf" whose
    auxiliary entry holds the function's first line."""
    symbols = [
        sym('.file', 0, -2, 0, 103, [b'lines.c']),
        sym('.text', 0, 1, 0, 3, [scn_aux(0x100)]),
        sym('_g', 0x40, 1, 0x20, 2, [fcn_aux()]),
        sym('.bf', 0x40, 1, 0, 101, [bf_aux(10)]),
        sym('_f', 0x10, 1, 0x20, 2, [fcn_aux()]),
        sym('.bf', 0x10, 1, 0, 101, [bf_aux(20)]),
    ]
    lines = [(2, 0), (0x44, 2), (4, 0), (0x14, 2), (0x18, 3)]
    return build([text_section(data=b'\x90' * 0x100, lines=lines)], symbols)


CASES = {
    'plain': plain,
    'lfanew-40': lambda: build([text_section()], [sym('_f', 0, 1, 0x20, 2)], lfanew=0x40),
    'lfanew-60': lambda: build([text_section()], [], lfanew=0x80)[:60] + struct.pack('<I', 60) +
    build([text_section()], [], lfanew=0x80)[64:],
    'lfanew-past-end': lambda: plain()[:60] + struct.pack('<I', 0x10000) + plain()[64:],
    'opthdr-224': lambda: build([text_section()], [], opthdr=optional_header(224)),
    'opthdr-225': lambda: build([text_section()], [], opthdr=optional_header(225)),
    'nreloc-zero': lambda: build([text_section(ovfl_address=0, flags=0x61000020)], []),
    'nreloc-huge': lambda: build([text_section(ovfl_address=0xFFFFFFFF, flags=0x61000020)], []),
    'aux-past-end': lambda: build([text_section()], [sym('.text', 0, 1, 0, 3, [scn_aux(16)]),
                                                     dict(sym('_f', 0, 1, 0x20, 2), naux=200)]),
    'string-offset-3': lambda: build([text_section()], [sym(3, 0, 1, 0, 2)]),
    'string-offset-past': lambda: build([text_section()], [sym(0x1000, 0, 1, 0, 2)]),
    'line-index-aux': lambda: build([text_section(lines=[(1, 0), (4, 2)])],
                                    [sym('.text', 0, 1, 0, 3, [scn_aux(16)]), sym('_f', 0, 1, 0x20, 2)]),
    'comdat-no-aux': lambda: build([text_section(flags=0x60001020)],
                                   [sym('.text', 0, 1, 0, 3), sym('_f', 0, 1, 0x20, 2)]),
    'long-name-past': lambda: build([text_section(name='/400')], [sym('_f', 0, 1, 0x20, 2)]),
    'long-name': lambda: build([text_section(name='/4'), text_section(name='/4x'), text_section(name='/-1')],
                               [sym('_f', 0, 1, 0x20, 2)], strings=b'.text.startup\0'),
    'lines': line_table_image,
}


# ---------------------------------------------------------------------------
# Short import records.

def ilf(name=b'_foo', library=b'foo.dll', machine=0x14c, size=None, ordinal=0, types=(3 << 2), data=None):
    body = data if data is not None else name + b'\0' + library + b'\0'
    return struct.pack('<HHHHIIHH', 0, 0xFFFF, 0, machine, 0, len(body) if size is None else size, ordinal,
                       types) + body


ILF_CASES = {
    'amd64': lambda: ilf(machine=0x8664),
    'machine-1234': lambda: ilf(machine=0x1234),
    'size-0': lambda: ilf(size=0),
    'size-huge': lambda: ilf(size=0xFFFFFFFF),
    'unterminated': lambda: ilf(data=b'_foo\0foo.dll'),
    'one-string': lambda: ilf(data=b'_foo\0'),
    'ordinal-0': lambda: ilf(types=0),
    'const': lambda: ilf(types=2 | (1 << 2)),
    'name-type-5': lambda: ilf(types=(5 << 2)),
    'decorated-1': lambda: ilf(name=b'_name@12', types=(1 << 2)),
    'decorated-2': lambda: ilf(name=b'_name@12', types=(2 << 2)),
    'decorated-3': lambda: ilf(name=b'_name@12', types=(3 << 2)),
    'library-dots': lambda: ilf(library=b'lib.v2.dll'),
    'library-plain': lambda: ilf(library=b'kernel'),
}


def main():
    mode = sys.argv[1]
    if mode == 'move':
        data = open(sys.argv[2], 'rb').read()
        open(sys.argv[3], 'wb').write(move_signature(data))
    elif mode == 'wrap':
        data = open(sys.argv[2], 'rb').read()
        open(sys.argv[3], 'wb').write(wrap_object(data))
    elif mode == 'case':
        open(sys.argv[3], 'wb').write(CASES[sys.argv[2]]())
    elif mode == 'ilf':
        open(sys.argv[3], 'wb').write(ILF_CASES[sys.argv[2]]())
    else:
        sys.exit('usage: mkpe.py move|wrap|case|ilf ...')


if __name__ == '__main__':
    main()
