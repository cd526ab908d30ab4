#!/usr/bin/env python3
"""Makes i386 Linux a.out inputs for the tests.

  mkaout.py obj IN.o -o OUT [options]   re-encode an i386 ELF relocatable
                                        object as an OMAGIC a.out object
  mkaout.py ar OUT.a MEMBER...          a BSD archive with a __.SYMDEF map
                                        of the members' defined externals

Options of obj (each may repeat):
  --sym TYPE:VALUE:NAME[:DESC]   append a raw symbol record (numbers in C
                                 notation); for records ELF cannot carry:
                                 stabs, N_INDR and N_WARNING pairs, weak and
                                 set codes, absolute definitions
  --stab TYPE:VALUE:DESC:NAME    the same, the name last (it may hold ':')
  --header FIELD=VALUE           overwrite a header word after encoding
                                 (info, text, data, bss, syms, entry, trsize,
                                 drsize)
  --strsize VALUE                overwrite the string table's size word
  --strx I=VALUE                 overwrite the name offset of symbol record I
  --reloc I:FIELD=VALUE          overwrite field address, index or bits
                                 (byte 7) of relocation record I (text
                                 relocations first, then data)

The encoding: text at 0, data after the text, bss after the data (the
object's own layout). Sections of the ELF file that are executable go to
the text, other loaded sections with contents to the data, the rest to the
bss. Each relocation place holds its value in this layout: an absolute one
the target's address plus the addend, a pc-relative one against a local
target the target's address plus the addend minus the place's address, a
pc-relative one against an external symbol the addend minus the place's
offset (-(r_address + 4) for a call). Commons become N_UNDF|N_EXT with their
size, weak ELF symbols the weak codes.
"""
import struct
import sys

N_UNDF, N_EXT, N_ABS, N_TEXT, N_DATA, N_BSS = 0, 1, 2, 4, 6, 8
N_WEAKU, N_WEAKA, N_WEAKT, N_WEAKD, N_WEAKB = 0x0d, 0x0e, 0x0f, 0x10, 0x11
OMAGIC, M_386 = 0x107, 100
SHT_PROGBITS, SHT_SYMTAB, SHT_NOBITS, SHT_REL = 1, 2, 8, 9
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 1, 2, 4
R_386_32, R_386_PC32, R_386_PLT32 = 1, 2, 4
STB_LOCAL, STB_GLOBAL, STB_WEAK = 0, 1, 2
STT_SECTION, STT_FILE = 3, 4
SHN_UNDEF, SHN_ABS, SHN_COMMON = 0, 0xfff1, 0xfff2


def num(text):
    return int(text, 0)


class Elf:
    def __init__(self, data):
        if data[:4] != b'\x7fELF' or data[4] != 1 or data[5] != 1:
            sys.exit('mkaout.py: not a 32-bit little-endian ELF file')
        self.data = data
        (self.shoff,) = struct.unpack_from('<I', data, 0x20)
        self.shentsize, self.shnum, self.shstrndx = struct.unpack_from('<HHH', data, 0x2e)
        self.sections = []
        for i in range(self.shnum):
            f = struct.unpack_from('<IIIIIIIIII', data, self.shoff + i * self.shentsize)
            self.sections.append(dict(name=f[0], type=f[1], flags=f[2], offset=f[4], size=f[5], link=f[6],
                                      info=f[7], align=f[8], entsize=f[9], index=i))
        names = self.sections[self.shstrndx]
        for s in self.sections:
            s['name'] = self.cstr(names['offset'] + s['name'])

    def cstr(self, at):
        end = self.data.index(b'\0', at)
        return self.data[at:end].decode()

    def contents(self, s):
        return self.data[s['offset']:s['offset'] + s['size']]


def segment_of(s):
    if not s['flags'] & SHF_ALLOC:
        return None
    if s['type'] == SHT_NOBITS:
        return 'bss'
    if s['type'] != SHT_PROGBITS:
        return None
    return 'text' if s['flags'] & SHF_EXECINSTR else 'data'


def align(x, a):
    return (x + a - 1) & ~(a - 1) if a > 1 else x


def encode(elf, extra_syms):
    # Place the sections: each segment in section order, aligned.
    seg = {'text': bytearray(), 'data': bytearray(), 'bss': 0}
    where = {}
    for s in elf.sections:
        kind = segment_of(s)
        if kind is None:
            continue
        a = max(s['align'], 1)
        if kind == 'bss':
            seg['bss'] = align(seg['bss'], a)
            where[s['index']] = ('bss', seg['bss'])
            seg['bss'] += s['size']
        else:
            buf = seg[kind]
            buf.extend(b'\0' * (align(len(buf), a) - len(buf)))
            where[s['index']] = (kind, len(buf))
            buf.extend(elf.contents(s))
    for kind in ('text', 'data'):
        seg[kind].extend(b'\0' * (align(len(seg[kind]), 4) - len(seg[kind])))
    seg['bss'] = align(seg['bss'], 4)
    base = {'text': 0, 'data': len(seg['text']), 'bss': len(seg['text']) + len(seg['data'])}
    code = {'text': N_TEXT, 'data': N_DATA, 'bss': N_BSS}

    def address(index, value):
        kind, off = where[index]
        return base[kind] + off + value

    # Symbols.
    symtab = next(s for s in elf.sections if s['type'] == SHT_SYMTAB)
    strtab = elf.sections[symtab['link']]
    elf_syms = []
    for i in range(symtab['size'] // 16):
        name, value, size, info, other, shndx = struct.unpack_from('<IIIBBH', elf.data, symtab['offset'] + i * 16)
        elf_syms.append(dict(name=elf.cstr(strtab['offset'] + name), value=value, size=size, bind=info >> 4,
                             type=info & 15, shndx=shndx))
    records = []  # (type, value, name, desc)
    aout_index = {}
    for i, s in enumerate(elf_syms):
        if i == 0 or s['type'] in (STT_SECTION, STT_FILE) or not s['name']:
            continue
        ext = N_EXT if s['bind'] != STB_LOCAL else 0
        weak = s['bind'] == STB_WEAK
        if s['shndx'] == SHN_UNDEF:
            t, v = (N_WEAKU if weak else N_UNDF | N_EXT), 0
        elif s['shndx'] == SHN_COMMON:
            t, v = N_UNDF | N_EXT, s['size']
        elif s['shndx'] == SHN_ABS:
            t, v = (N_WEAKA if weak else N_ABS | ext), s['value']
        elif s['shndx'] in where:
            kind = where[s['shndx']][0]
            weak_code = {'text': N_WEAKT, 'data': N_WEAKD, 'bss': N_WEAKB}[kind]
            t, v = (weak_code if weak else code[kind] | ext), address(s['shndx'], s['value'])
        else:
            continue
        aout_index[i] = len(records)
        records.append((t, v, s['name'], 0))
    records.extend(extra_syms)

    # Relocations.
    relocs = {'text': [], 'data': []}
    for r in elf.sections:
        if r['type'] != SHT_REL or r['info'] not in where:
            continue
        kind, off = where[r['info']]
        buf = seg[kind]
        for j in range(r['size'] // 8):
            offset, info = struct.unpack_from('<II', elf.data, r['offset'] + j * 8)
            rtype, symi = info & 0xff, info >> 8
            if rtype not in (R_386_32, R_386_PC32, R_386_PLT32):
                sys.exit('mkaout.py: relocation type %d is not encoded' % rtype)
            pcrel = rtype != R_386_32
            at = off + offset
            place = base[kind] + at
            (addend,) = struct.unpack_from('<i', buf, at)
            s = elf_syms[symi]
            external = s['shndx'] in (SHN_UNDEF, SHN_COMMON) or (s['bind'] != STB_LOCAL and s['type'] != STT_SECTION)
            if external:
                value = addend - (place - base[kind]) if pcrel else addend
                index = aout_index[symi]
            elif s['shndx'] == SHN_ABS:
                value = s['value'] + addend - (place if pcrel else 0)
                index = N_ABS
            else:
                target = address(s['shndx'], s['value'] if s['type'] != STT_SECTION else 0)
                value = target + addend - (place if pcrel else 0)
                index = code[where[s['shndx']][0]]
            struct.pack_into('<I', buf, at, value & 0xffffffff)
            bits = (1 if pcrel else 0) | (2 << 1) | (8 if external else 0)
            relocs[kind].append(struct.pack('<I', at) + struct.pack('<I', index)[:3] + bytes([bits]))

    strings = bytearray(b'\0\0\0\0')
    syms = bytearray()
    for t, v, name, desc in records:
        strx = 0
        if name:
            strx = len(strings)
            strings.extend(name.encode() + b'\0')
        syms.extend(struct.pack('<IBBHI', strx, t, 0, desc & 0xffff, v & 0xffffffff))
    struct.pack_into('<I', strings, 0, len(strings))
    header = [OMAGIC | (M_386 << 16), len(seg['text']), len(seg['data']), seg['bss'], len(syms), 0,
              8 * len(relocs['text']), 8 * len(relocs['data'])]
    return header, seg, relocs, syms, strings


def layout(header, seg, relocs, syms, strings):
    return (struct.pack('<8I', *[h & 0xffffffff for h in header]) + bytes(seg['text']) + bytes(seg['data']) +
            b''.join(relocs['text']) + b''.join(relocs['data']) + bytes(syms) + bytes(strings))


HEADER_FIELDS = ['info', 'text', 'data', 'bss', 'syms', 'entry', 'trsize', 'drsize']


def obj(args):
    src, out = args[0], None
    extra, headers, strsize, reloc_patches, strx_patches = [], [], None, [], []
    i = 1
    while i < len(args):
        a = args[i]
        if a == '-o':
            out = args[i + 1]
        elif a == '--sym':
            parts = args[i + 1].split(':')
            desc = num(parts[3]) if len(parts) > 3 else 0
            extra.append((num(parts[0]), num(parts[1]), parts[2], desc))
        elif a == '--stab':
            t, v, d, name = args[i + 1].split(':', 3)
            extra.append((num(t), num(v), name, num(d)))
        elif a == '--header':
            f, v = args[i + 1].split('=')
            headers.append((HEADER_FIELDS.index(f), num(v)))
        elif a == '--strsize':
            strsize = num(args[i + 1])
        elif a == '--strx':
            n, v = args[i + 1].split('=')
            strx_patches.append((num(n), num(v)))
        elif a == '--reloc':
            n, fv = args[i + 1].split(':')
            f, v = fv.split('=')
            reloc_patches.append((num(n), f, num(v)))
        else:
            sys.exit('mkaout.py: unknown option ' + a)
        i += 2
    header, seg, relocs, syms, strings = encode(Elf(open(src, 'rb').read()), extra)
    all_relocs = relocs['text'] + relocs['data']
    for n, f, v in reloc_patches:
        r = bytearray(all_relocs[n])
        if f == 'address':
            struct.pack_into('<I', r, 0, v)
        elif f == 'index':
            r[4:7] = struct.pack('<I', v)[:3]
        elif f == 'bits':
            r[7] = v
        all_relocs[n] = bytes(r)
    relocs = {'text': all_relocs[:len(relocs['text'])], 'data': all_relocs[len(relocs['text']):]}
    if strsize is not None:
        struct.pack_into('<I', strings, 0, strsize & 0xffffffff)
    for n, v in strx_patches:
        struct.pack_into('<I', syms, 12 * n, v & 0xffffffff)
    image = bytearray(layout(header, seg, relocs, syms, strings))
    for field, value in headers:
        struct.pack_into('<I', image, 4 * field, value & 0xffffffff)
    open(out, 'wb').write(image)


def defined_externals(data):
    info, text, dat, bss, nsyms, entry, trsize, drsize = struct.unpack_from('<8I', data, 0)
    symoff = 32 + text + dat + trsize + drsize
    stroff = symoff + nsyms
    names = []
    for k in range(nsyms // 12):
        strx, t, other, desc, value = struct.unpack_from('<IBBHI', data, symoff + 12 * k)
        defined = t in (N_ABS | N_EXT, N_TEXT | N_EXT, N_DATA | N_EXT, N_BSS | N_EXT, N_WEAKA, N_WEAKT, N_WEAKD,
                        N_WEAKB, 0x0b) or (t == N_UNDF | N_EXT and value != 0)
        if defined and strx:
            end = data.index(b'\0', stroff + strx)
            names.append(data[stroff + strx:end].decode())
    return names


def member_header(name, size):
    return ('%-16s%-12d%-6d%-6d%-8o%-10d`\n' % (name, 0, 0, 0, 0o644, size)).encode()


def archive(args):
    out, members = args[0], args[1:]
    blobs = [(m.split('/')[-1][:15], open(m, 'rb').read()) for m in members]
    symbols = [(n, k) for k, (_, b) in enumerate(blobs) for n in defined_externals(b)]
    strings = bytearray()
    offsets = []
    for n, _ in symbols:
        offsets.append(len(strings))
        strings.extend(n.encode() + b'\0')
    if len(strings) % 2:
        strings.extend(b'\0')

    def map_bytes(member_positions):
        m = struct.pack('<I', 8 * len(symbols))
        for (n, k), so in zip(symbols, offsets):
            m += struct.pack('<II', so, member_positions[k])
        return m + struct.pack('<I', len(strings)) + bytes(strings)

    map_size = len(map_bytes([0] * len(blobs)))
    pos = 8 + 60 + map_size + (map_size & 1)
    positions = []
    for _, b in blobs:
        positions.append(pos)
        pos += 60 + len(b) + (len(b) & 1)
    image = bytearray(b'!<arch>\n')
    m = map_bytes(positions)
    image += member_header('__.SYMDEF', len(m)) + m + (b'\n' if len(m) & 1 else b'')
    for name, b in blobs:
        image += member_header(name, len(b)) + b + (b'\n' if len(b) & 1 else b'')
    open(out, 'wb').write(image)


if __name__ == '__main__':
    if len(sys.argv) < 3 or sys.argv[1] not in ('obj', 'ar'):
        sys.exit(__doc__)
    (obj if sys.argv[1] == 'obj' else archive)(sys.argv[2:])
