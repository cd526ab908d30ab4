"""A small writer of 64-bit little-endian x86-64 ELF files for tests that
need files no assembler makes (corrupt headers, tables and links)."""
import struct

SHT = dict(NULL=0, PROGBITS=1, SYMTAB=2, STRTAB=3, RELA=4, NOTE=7, NOBITS=8, REL=9, DYNSYM=11,
           GROUP=17, SYMTAB_SHNDX=18, ATTRIBUTES=0x6ffffff5, VERDEF=0x6ffffffd,
           VERNEED=0x6ffffffe, VERSYM=0x6fffffff)
SHF_ALLOC, SHF_EXEC, SHF_INFO_LINK, SHF_GROUP = 0x2, 0x4, 0x40, 0x200


class Section:
    def __init__(self, name, type, data=b"", flags=0, link=0, info=0, align=1, entsize=0, size=None):
        self.name, self.type, self.data, self.flags = name, SHT.get(type, type), data, flags
        self.link, self.info, self.align, self.entsize = link, info, align, entsize
        self.size = size  # overrides len(data) in the header when set


def sym(name_off, value=0, size=0, info=0, other=0, shndx=0):
    return struct.pack("<IBBHQQ", name_off, info, other, shndx, value, size)


def strtab(*names):
    """String table bytes and the offset of each name."""
    data, offs = b"\0", []
    for n in names:
        offs.append(len(data))
        data += n.encode() + b"\0"
    return data, offs


class Elf:
    def __init__(self, etype=1):
        self.etype = etype
        self.sections = [Section("", "NULL")]
        self.phdrs = []
        self.header_patch = {}

    def add(self, *args, **kw):
        self.sections.append(Section(*args, **kw))
        return len(self.sections) - 1

    def build(self):
        shstr, offs = strtab(*[s.name for s in self.sections[1:]] + [".shstrtab"])
        name_offs = [0] + offs[:-1]
        shstrndx = len(self.sections)
        secs = self.sections + [Section(".shstrtab", "STRTAB", shstr)]
        name_offs.append(offs[-1])
        out = bytearray(64 + 56 * len(self.phdrs))
        positions = []
        for s in secs:
            while len(out) % 8:
                out.append(0)
            positions.append(len(out))
            if s.type != SHT["NOBITS"]:
                out += s.data
        while len(out) % 8:
            out.append(0)
        shoff = len(out)
        for i, s in enumerate(secs):
            size = s.size if s.size is not None else len(s.data)
            out += struct.pack("<IIQQQQIIQQ", name_offs[i], s.type, s.flags, 0,
                               positions[i] if i else 0, size if i else 0, s.link, s.info, s.align, s.entsize)
        hdr = dict(e_type=self.etype, e_machine=62, e_phoff=64 if self.phdrs else 0, e_shoff=shoff,
                   e_phnum=len(self.phdrs), e_shnum=len(secs), e_shstrndx=shstrndx, e_phentsize=56,
                   e_shentsize=64)
        hdr.update(self.header_patch)
        out[0:64] = b"\x7fELF\x02\x01\x01" + b"\0" * 9 + struct.pack(
            "<HHIQQQIHHHHHH", hdr["e_type"], hdr["e_machine"], 1, 0, hdr["e_phoff"], hdr["e_shoff"], 0, 64,
            hdr["e_phentsize"], hdr["e_phnum"], hdr["e_shentsize"], hdr["e_shnum"], hdr["e_shstrndx"])
        for i, p in enumerate(self.phdrs):
            out[64 + 56 * i:64 + 56 * (i + 1)] = struct.pack("<IIQQQQQQ", *p)
        self.shoff = shoff
        return bytes(out)


def with_symbols(elf, names, text_index=None):
    """Adds .strtab and .symtab (a null symbol, then one global per name)."""
    data, offs = strtab(*names)
    st = elf.add(".strtab", "STRTAB", data)
    syms = sym(0)
    for o in offs:
        syms += sym(o, info=0x10, shndx=text_index or 0)
    return elf.add(".symtab", "SYMTAB", syms, link=st, info=1, align=8, entsize=24)
