#!/usr/bin/env python3
"""Corrupt ELF files (objects, cores read with --core, and executables whose
program headers a copy rebuilds) and the message each must give.

corrupt-corpus.py ELFDUMP DIR
Writes every case into DIR, reads it with ELFDUMP (sections, symbols,
relocations, dynamic symbols) with a time limit of ten seconds (loaded sanitizer runs are slow; a hang still shows), and checks
that the run ends normally (no signal, no sanitizer report) and prints the
expected text. Prints one "ok NAME" line per case.
"""
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from mkelf import Elf, SHF_ALLOC, SHF_EXEC, SHF_GROUP, SHF_INFO_LINK, strtab, sym, with_symbols  # noqa: E402


def base_object():
    e = Elf()
    text = e.add(".text", "PROGBITS", b"\xc3" * 16, flags=SHF_ALLOC | SHF_EXEC, align=16)
    with_symbols(e, ["f"], text)
    return e


def valid_bytes():
    return base_object().build()


def patch(data, offset, fmt, *values):
    b = bytearray(data)
    struct.pack_into(fmt, b, offset, *values)
    return bytes(b)


def shdr_offset(elf, index, field=0):
    return elf.shoff + 64 * index + field


# Offsets inside a 64-bit section header.
SH_TYPE, SH_FLAGS, SH_OFFSET, SH_SIZE, SH_LINK, SH_INFO = 4, 8, 24, 32, 40, 44


def case_truncated_header():
    return valid_bytes()[:40]


def case_truncated_section_table():
    e = base_object()
    data = e.build()
    return data[:e.shoff + 64 * 2 + 10]


def case_huge_extended_count():
    e = base_object()
    data = e.build()
    data = patch(data, 60, "<H", 0)  # e_shnum 0: the count is in header 0
    return patch(data, shdr_offset(e, 0, SH_SIZE), "<Q", 0xfffffe00)


def case_huge_phnum():
    e = base_object()
    e.phdrs = [(1, 5, 0, 0, 0, 0x10, 0x10, 0x1000)]
    data = e.build()
    data = patch(data, 56, "<H", 0xffff)  # real count in header 0's sh_info
    return patch(data, shdr_offset(e, 0, SH_INFO), "<I", 0x7fffffff)


def case_bad_phentsize():
    e = base_object()
    e.phdrs = [(1, 5, 0, 0, 0, 0x10, 0x10, 0x1000)]
    e.header_patch = {"e_phentsize": 8}
    return e.build()


def case_bad_shstrndx():
    e = base_object()
    e.header_patch = {"e_shstrndx": 200}
    return e.build()


def case_cyclic_links():
    # A relocation table whose target is a string table that links back to it.
    e = base_object()
    strtab_idx = e.add(".orphan_strings", "STRTAB", b"\0abc\0")
    e.add(".rela.loop", "RELA", b"", link=strtab_idx, info=strtab_idx, entsize=24, flags=SHF_INFO_LINK)
    return e.build()


def case_long_link_chain():
    # Relocation tables whose targets are string tables that other
    # relocation tables link to, thousands deep.
    e = base_object()
    n = 20000
    first = len(e.sections)
    for i in range(n):
        e.add(".s%d" % i, "STRTAB", b"\0")
    for i in range(n - 1):
        e.add(".r%d" % i, "RELA", b"", link=first + i, info=first + i + 1, entsize=24, flags=SHF_INFO_LINK)
    return e.build()


def typed_section_object(sh_type, flags):
    e = base_object()
    e.add(".odd", sh_type, b"\0" * 4, flags=flags)
    return e.build()


def case_large_common():
    # Not corrupt: the x86-64 large common index (0xff02) reaches the large
    # common section, with the size as value.
    e = Elf()
    st_data, offs = strtab("big")
    st = e.add(".strtab", "STRTAB", st_data)
    e.add(".symtab", "SYMTAB", sym(0) + sym(offs[0], value=8, size=64, info=0x11, shndx=0xff02), link=st,
          info=1, entsize=24, align=8)
    return e.build()


def zlib_object(claimed_size, stream):
    e = base_object()
    e.add(".zdebug_info", "PROGBITS", b"ZLIB" + struct.pack(">Q", claimed_size) + stream)
    return e.build()


def group_object(words, extra_member=False):
    e = Elf()
    st_data, offs = strtab("sig")
    e.add(".group", "GROUP", b"".join(struct.pack("<I", w) for w in words), link=4, info=1, entsize=4, align=4)
    e.add(".text.a", "PROGBITS", b"\xc3", flags=SHF_ALLOC | SHF_EXEC | SHF_GROUP)
    e.add(".strtab", "STRTAB", st_data)
    e.add(".symtab", "SYMTAB", sym(0) + sym(offs[0], info=0x10, shndx=2), link=3, info=1, entsize=24, align=8)
    if extra_member:
        e.add(".group", "GROUP", struct.pack("<II", 1, 2), link=4, info=1, entsize=4, align=4)
    return e.build()


def case_group_member_twice():
    return group_object([1, 2, 2])


def case_group_member_in_two_groups():
    return group_object([1, 2], extra_member=True)


def case_group_huge_size():
    e = Elf()
    e.add(".group", "GROUP", struct.pack("<II", 1, 2), link=4, info=1, entsize=4, align=4, size=0x7ffffff0)
    st_data, offs = strtab("sig")
    e.add(".text.a", "PROGBITS", b"\xc3", flags=SHF_ALLOC | SHF_EXEC | SHF_GROUP)
    e.add(".strtab", "STRTAB", st_data)
    e.add(".symtab", "SYMTAB", sym(0) + sym(offs[0], info=0x10, shndx=2), link=3, info=1, entsize=24, align=8)
    return e.build()


def attributes_object(contents):
    e = base_object()
    e.add(".zaq.attributes", "ATTRIBUTES", contents)
    return e.build()


def case_attributes_zero_vendor_length():
    return attributes_object(b"A" + struct.pack("<I", 0) + b"zaq\0")


def case_attributes_zero_subsection_length():
    return attributes_object(b"A" + struct.pack("<I", 14) + b"zaq\0" + b"\x01" + struct.pack("<I", 0) + b"\x04")


def case_attributes_missing_nul():
    return attributes_object(b"A" + struct.pack("<I", 7) + b"zaq")


def case_attributes_short_length():
    return attributes_object(b"A\x05\x00")


def zaq_file_attributes(data, vendor_length=None, subsection_length=None):
    """A "zaq" vendor subsection holding one file-attributes subsection of
    `data`; either length may be given to pass the end of the section."""
    sub = b"\x01" + struct.pack("<I", subsection_length if subsection_length is not None else 5 + len(data)) + data
    vendor = b"zaq\0" + sub
    return b"A" + struct.pack("<I", vendor_length if vendor_length is not None else 4 + len(vendor)) + vendor


# Lengths that pass the end are cut to it; what the cut leaves of an
# attribute gives the message.
def case_attributes_lengths_past_end():
    return attributes_object(zaq_file_attributes(b"\x04", vendor_length=0x1000, subsection_length=0x1000))


def case_attributes_tag_cut_by_end():
    # A tag whose last byte is missing is taken as far as it goes (tag 0,
    # an integer): its value is what is missing.
    return attributes_object(zaq_file_attributes(b"\x80"))


def case_attributes_string_past_end():
    return attributes_object(zaq_file_attributes(b"\x05abc"))


def case_attributes_subsection_header_cut():
    return attributes_object(b"A" + struct.pack("<I", 11) + b"zaq\0" + b"\x01\x09\x00")


def case_attributes_vendor_length_below_its_field():
    return attributes_object(b"A" + struct.pack("<I", 3) + b"zaq\0")


def case_attributes_subsection_shorter_than_header():
    return attributes_object(zaq_file_attributes(b"\x04\x01", subsection_length=3))


def note_object(contents):
    e = base_object()
    e.add(".note.test", "NOTE", contents, align=4)
    return e.build()


def case_note_short():
    return note_object(b"\x04\0\0\0\x14\0\0\0")


def case_note_name_past_end():
    return note_object(struct.pack("<III", 0x1000, 0, 3) + b"Zaq\0")


def case_note_desc_past_end():
    return note_object(struct.pack("<III", 4, 0x100, 3) + b"Zaq\0" + b"\1" * 8)


def case_note_header_cut_after_a_note():
    return note_object(struct.pack("<III", 4, 4, 1) + b"Zaq\0" + b"\1" * 4 + struct.pack("<II", 4, 4))


# The padding after the last name or descriptor may be cut by the end of
# the section: such notes are read.
def case_note_desc_padding_cut():
    return note_object(struct.pack("<III", 4, 3, 1) + b"Zaq\0" + b"\1" * 3)


def case_note_name_padding_cut():
    return note_object(struct.pack("<III", 5, 0, 1) + b"Zaq\0\0")


def case_note_desc_after_name_padding_past_end():
    return note_object(struct.pack("<III", 5, 1, 1) + b"Zaq\0\0")


def case_symtab_past_end():
    e = base_object()
    data = e.build()
    return patch(data, shdr_offset(e, 3, SH_SIZE), "<Q", 24 * 0x10000000)


def case_symtab_bad_info():
    e = base_object()
    data = e.build()
    return patch(data, shdr_offset(e, 3, SH_INFO), "<I", 0x40000000)


def case_reloc_bad_symbol():
    e = base_object()
    rela = struct.pack("<QQq", 0, (0x1234 << 32) | 2, 0)
    e.add(".rela.text", "RELA", rela, link=3, info=1, entsize=24, flags=SHF_INFO_LINK, align=8)
    return e.build()


def case_reloc_table_past_end():
    e = base_object()
    e.add(".rela.text", "RELA", b"", link=3, info=1, entsize=24, flags=SHF_INFO_LINK, align=8, size=24 << 36)
    return e.build()


def case_two_rela_tables_for_one_section():
    e = base_object()
    rela = struct.pack("<QQq", 0, (1 << 32) | 2, 0)
    e.add(".rela.text", "RELA", rela, link=3, info=1, entsize=24, flags=SHF_INFO_LINK, align=8)
    e.add(".rela.text", "RELA", rela * 3, link=3, info=1, entsize=24, flags=SHF_INFO_LINK, align=8)
    return e.build()


def case_string_offset_past_end():
    e = Elf()
    text = e.add(".text", "PROGBITS", b"\xc3", flags=SHF_ALLOC | SHF_EXEC)
    st = e.add(".strtab", "STRTAB", b"\0f\0")
    e.add(".symtab", "SYMTAB", sym(0) + sym(0x999, info=0x10, shndx=text), link=st, info=1, entsize=24, align=8)
    return e.build()


def case_names_without_final_nul():
    # The section-name table stops three bytes early, inside the last name,
    # which .text is made to use: the name ends where the table does, not at
    # the NUL byte the file holds after it.
    e = base_object()
    data = e.build()
    shstrndx = len(e.sections)
    size_at = shdr_offset(e, shstrndx, SH_SIZE)
    size = struct.unpack_from("<Q", data, size_at)[0]
    data = patch(data, size_at, "<Q", size - 3)
    return patch(data, shdr_offset(e, 1), "<I", size - len(".shstrtab") - 1)


def case_xindex_without_table():
    e = Elf()
    st = e.add(".strtab", "STRTAB", b"\0f\0")
    e.add(".symtab", "SYMTAB", sym(0) + sym(1, info=0x10, shndx=0xffff), link=st, info=1, entsize=24, align=8)
    return e.build()


def case_sh_link_out_of_range():
    e = base_object()
    data = e.build()
    return patch(data, shdr_offset(e, 1, SH_LINK), "<I", 0x5000)


def dynamic_object(verdef=None, verneed=None, verneed_count=1, verdef_count=1):
    e = Elf(etype=3)
    names = ["f", "V1", "libx.so"]
    st_data, offs = strtab(*names)
    text = e.add(".text", "PROGBITS", b"\xc3" * 4, flags=SHF_ALLOC | SHF_EXEC)
    dynstr = e.add(".dynstr", "STRTAB", st_data, flags=SHF_ALLOC)
    dynsym = e.add(".dynsym", "DYNSYM", sym(0) + sym(offs[0], info=0x12, shndx=text), link=dynstr, info=1,
                   entsize=24, align=8, flags=SHF_ALLOC)
    e.add(".zaq.version", "VERSYM", struct.pack("<HH", 0, 2), link=dynsym, entsize=2, align=2, flags=SHF_ALLOC)
    if verdef is not None:
        e.add(".zaq.version_d", "VERDEF", verdef(offs), link=dynstr, info=verdef_count, align=4, flags=SHF_ALLOC)
    if verneed is not None:
        e.add(".zaq.version_r", "VERNEED", verneed(offs), link=dynstr, info=verneed_count, align=4,
              flags=SHF_ALLOC)
    return e.build()


def verdef_record(ndx, cnt, aux=20, next_=0, name=0):
    return struct.pack("<HHHHIII", 1, 0, ndx, cnt, 0, aux, next_) + struct.pack("<II", name, 0)


def case_verdef_count_zero():
    return dynamic_object(verdef=lambda o: verdef_record(2, 0, name=o[1]))


def case_verdef_index_zero():
    return dynamic_object(verdef=lambda o: verdef_record(0, 1, name=o[1]))


def case_verdef_aux_past_end():
    return dynamic_object(verdef=lambda o: verdef_record(2, 1, aux=0x1000, name=o[1]))


# Chains whose next offset passes the end of the section, or leaves too
# little of it for a whole record.
def two_verdefs(first_next):
    defs = lambda o: verdef_record(2, 1, next_=first_next, name=o[1]) + verdef_record(3, 1, name=o[1])
    return dynamic_object(verdef=defs, verdef_count=2)


def case_verdef_next_past_end():
    return two_verdefs(0x1000)


def case_verdef_next_cuts_record():
    return two_verdefs(40)  # 16 of the 20 bytes of a record remain


def verneed_record(cnt, file, next_=0):
    return struct.pack("<HHIII", 1, cnt, file, 16, next_)


def vernaux_record(name, other=2, next_=0):
    return struct.pack("<IHHII", 0, 0, other, name, next_)


def case_verneed_next_past_end():
    need = lambda o: verneed_record(1, o[2], next_=0x1000) + vernaux_record(o[1])
    return dynamic_object(verneed=need, verneed_count=2)


def case_vernaux_next_past_end():
    need = lambda o: verneed_record(2, o[2]) + vernaux_record(o[1], next_=0x1000)
    return dynamic_object(verneed=need)


def case_verneed_huge_count():
    need = lambda o: struct.pack("<HHIII", 1, 1, o[2], 16, 0) + struct.pack("<IHHII", 0, 0, 2, o[1], 0)
    return dynamic_object(verneed=need, verneed_count=0x7fffffff)


# ---- Cores ----


def note(owner, ntype, desc, namesz=None):
    name = owner.encode() + b"\0"
    out = struct.pack("<III", len(name) if namesz is None else namesz, len(desc), ntype) + name
    out += b"\0" * (-len(out) % 4) + desc
    return out + b"\0" * (-len(out) % 4)


def core(notes, machine=62, phnum=None, note_offset=None):
    """An x86-64 (or i386, machine 3) core with one PT_NOTE."""
    is64 = machine != 3
    phoff, phentsize, ehsize = (64, 56, 64) if is64 else (52, 32, 52)
    offset = phoff + phentsize if note_offset is None else note_offset
    if is64:
        ident = b"\x7fELF\x02\x01\x01" + b"\0" * 9
        ehdr = ident + struct.pack("<HHIQQQIHHHHHH", 4, machine, 1, 0, phoff, 0, 0, ehsize, phentsize,
                                   1 if phnum is None else phnum, 64, 0, 0)
        phdr = struct.pack("<IIQQQQQQ", 4, 4, offset, 0, 0, len(notes), 0, 4)
    else:
        ident = b"\x7fELF\x01\x01\x01" + b"\0" * 9
        ehdr = ident + struct.pack("<HHIIIIIHHHHHH", 4, machine, 1, 0, phoff, 0, 0, ehsize, phentsize,
                                   1 if phnum is None else phnum, 40, 0, 0)
        phdr = struct.pack("<IIIIIIII", 4, offset, 0, 0, len(notes), 0, 4, 4)
    return ehdr + phdr + notes


SHORT = b"\1\0\0\0"  # a version word of 1 and nothing more


def case_core_short_notes():
    owners = [("CORE", 1), ("CORE", 3), ("CORE", 2), ("CORE", 6), ("LINUX", 0x202), ("NetBSD-CORE@1", 1),
              ("NetBSD-CORE@1", 33), ("OpenBSD", 10), ("OpenBSD", 20), ("QNX", 7), ("QNX", 8), ("QNX", 9),
              ("win32", 18), ("SPU/1/x", 1), ("CORE", 18)]
    return core(b"".join(note(o, t, SHORT) for o, t in owners))


def case_core_short_freebsd_notes():
    notes = b"".join(note("FreeBSD", t, SHORT) for t in (1, 3))
    # A register size that would reach past the descriptor.
    notes += note("FreeBSD", 1, struct.pack("<IIIIIII", 1, 28, 0xffffffff, 0, 0, 6, 1))
    return core(notes, machine=3)


# name -> (builder, text the run must print)
CORE_CASES = {
    "core-short-notes": (case_core_short_notes, "section SPU/1/x size 4"),
    "core-short-freebsd-notes": (case_core_short_freebsd_notes, "core pid 0 signal 0 command (none)"),
    "core-namesz-past-end": (lambda: core(note("CORE", 1, bytes(336), namesz=0x7ffffff0)),
                             "corrupt note in program header 0"),
    "core-note-past-end": (lambda: core(note("CORE", 1, bytes(336)), note_offset=0x100000), "File truncated"),
    "core-huge-phnum": (lambda: core(note("CORE", 1, bytes(336)), phnum=0xffff), "File truncated"),
}


# ---- Copies whose program headers are rebuilt ----


def executable(sections, loads):
    """A 64-bit x86-64 executable from (name, type, flags, address, offset,
    size, data) sections and (offset, vaddr, paddr, filesz, memsz, align)
    PT_LOAD headers."""
    phoff, phnum = 64, len(loads)
    out = bytearray(max([o + len(d) for _, _, _, _, o, _, d in sections] + [phoff + 56 * phnum]))
    for _, _, _, _, offset, _, data in sections:
        out[offset:offset + len(data)] = data
    shstr, offs = strtab(*[s[0] for s in sections] + [".shstrtab"])
    shstr_off = len(out)
    out += shstr
    out += b"\0" * (-len(out) % 8)
    shoff = len(out)
    out += b"\0" * 64
    for (name, stype, flags, addr, offset, size, _), name_off in zip(sections, offs):
        out += struct.pack("<IIQQQQIIQQ", name_off, stype, flags, addr, offset, size, 0, 0, 1, 0)
    out += struct.pack("<IIQQQQIIQQ", offs[-1], 3, 0, 0, shstr_off, len(shstr), 0, 0, 1, 0)
    out[0:64] = b"\x7fELF\x02\x01\x01" + b"\0" * 9 + struct.pack(
        "<HHIQQQIHHHHHH", 2, 62, 1, 0x10100, phoff, shoff, 0, 64, 56, phnum, 64, len(sections) + 2,
        len(sections) + 1)
    for i, p in enumerate(loads):
        out[phoff + 56 * i:phoff + 56 * (i + 1)] = struct.pack("<IIQQQQQQ", 1, 5, *p)
    return bytes(out)


def case_rewrite_first_member_misplaced():
    # The segment holds the headers; its sections are listed out of address
    # order and a thread-local one reaches past its end, so the rebuilt
    # entry would start at a section that does not follow the headers.
    SHF_WRITE, SHF_TLS = 0x1, 0x400
    return executable([("A", 1, SHF_ALLOC | SHF_EXEC, 0x11000, 0x1000, 0x10, b"\xc3" * 16),
                       ("B", 1, SHF_ALLOC, 0x10100, 0x100, 0x10, b"\1" * 16),
                       (".tbss", 8, SHF_ALLOC | SHF_WRITE | SHF_TLS, 0x11010, 0x1010, 0x1000, b"")],
                      [(0, 0x10000, 0x10000, 0x1010, 0x1100, 0x1000)])


# name -> (builder, text the copy must print)
REWRITE_CASES = {
    "rewrite-first-member-misplaced": (case_rewrite_first_member_misplaced,
                                       "cannot rebuild the program headers: section `A'"),
}


# name -> (builder, text the run must print)
CASES = {
    "truncated-header": (case_truncated_header, "format not recognized"),
    "truncated-section-table": (case_truncated_section_table, "truncated"),
    "huge-extended-count": (case_huge_extended_count, "truncated"),
    "huge-phnum": (case_huge_phnum, "truncated"),
    "bad-phentsize": (case_bad_phentsize, "format not recognized"),
    "bad-shstrndx": (case_bad_shstrndx, "corrupt string table index"),
    "cyclic-links": (case_cyclic_links, "links form a cycle"),
    "long-link-chain": (case_long_link_chain, "nest too deeply"),
    "processor-specific-type": (lambda: typed_section_object(0x70000002, 0),
                                "don't know how to handle processor specific section `.odd' [0x70000002]"),
    "os-specific-nonconforming": (lambda: typed_section_object(0x60000001, 0x100),
                                  "don't know how to handle OS specific section `.odd' [0x60000001]"),
    "os-specific-ordinary": (lambda: typed_section_object(0x60000001, 0), "] .odd 0x60000001 - 4"),
    "application-specific-allocated": (lambda: typed_section_object(0x80000001, SHF_ALLOC),
                                       "don't know how to handle allocated, application specific section"),
    "zlib-size-beyond-any-stream": (lambda: zlib_object(1 << 50, zlib.compress(b"x" * 64)),
                                    "unable to initialize decompress status for section .zdebug_info"),
    "zlib-corrupt-stream": (lambda: zlib_object(64, b"\x78\x9c" + b"\xff" * 20), "--contents: Bad value"),
    "zlib-size-too-small": (lambda: zlib_object(10, zlib.compress(b"x" * 64)), "--contents: Bad value"),
    "zlib-size-too-large": (lambda: zlib_object(100, zlib.compress(b"x" * 64)), "--contents: Bad value"),
    "large-common": (case_large_common, "0000000000000040 C big"),
    "group-member-twice": (case_group_member_twice, "more than one group"),
    "group-member-in-two-groups": (case_group_member_in_two_groups, "more than one group"),
    "group-huge-size": (case_group_huge_size, "Corrupt size field in group section header"),
    "attributes-zero-vendor-length": (case_attributes_zero_vendor_length, "vendor sub-section of length zero"),
    "attributes-zero-subsection-length": (case_attributes_zero_subsection_length, "sub-section of length zero"),
    "attributes-missing-nul": (case_attributes_missing_nul, "vendor name without NUL"),
    "attributes-short-length": (case_attributes_short_length, "short vendor length"),
    "attributes-lengths-past-end": (case_attributes_lengths_past_end, "truncated attribute value"),
    "attributes-tag-cut-by-end": (case_attributes_tag_cut_by_end, "truncated attribute value"),
    "attributes-string-past-end": (case_attributes_string_past_end, "attribute string without NUL"),
    "attributes-subsection-header-cut": (case_attributes_subsection_header_cut, "short sub-section header"),
    "attributes-vendor-length-below-its-field": (case_attributes_vendor_length_below_its_field,
                                                 "vendor sub-section shorter than its length field"),
    "attributes-subsection-shorter-than-header": (case_attributes_subsection_shorter_than_header,
                                                  "sub-section shorter than its header"),
    "note-short": (case_note_short, "corrupt note"),
    "note-name-past-end": (case_note_name_past_end, "corrupt note"),
    "note-desc-past-end": (case_note_desc_past_end, "corrupt note"),
    "note-header-cut-after-a-note": (case_note_header_cut_after_a_note, "corrupt note"),
    "note-desc-padding-cut": (case_note_desc_padding_cut, "] .note.test NOTE"),
    "note-name-padding-cut": (case_note_name_padding_cut, "] .note.test NOTE"),
    "note-desc-after-name-padding-past-end": (case_note_desc_after_name_padding_past_end, "corrupt note"),
    "symtab-past-end": (case_symtab_past_end, "truncated"),
    "symtab-bad-info": (case_symtab_bad_info, "more local symbols than symbols"),
    "reloc-bad-symbol": (case_reloc_bad_symbol, "has invalid symbol index 4660"),
    "reloc-table-past-end": (case_reloc_table_past_end, "relocation table lies beyond the end of the file"),
    "two-rela-tables-for-one-section": (case_two_rela_tables_for_one_section, "assertion fail"),
    "string-offset-past-end": (case_string_offset_past_end, "invalid string offset 2457"),
    "names-without-final-nul": (case_names_without_final_nul, "] .shstrt PROGBITS"),
    "xindex-without-table": (case_xindex_without_table, "references nonexistent SHT_SYMTAB_SHNDX section"),
    "sh-link-out-of-range": (case_sh_link_out_of_range, "format not recognized"),
    "verdef-count-zero": (case_verdef_count_zero, "--dynsyms: Bad value"),
    "verdef-index-zero": (case_verdef_index_zero, "--dynsyms: Bad value"),
    "verdef-aux-past-end": (case_verdef_aux_past_end, "--dynsyms: Bad value"),
    "verneed-huge-count": (case_verneed_huge_count, "--dynsyms: Bad value"),
    "verdef-next-past-end": (case_verdef_next_past_end, "--dynsyms: Bad value"),
    "verdef-next-cuts-record": (case_verdef_next_cuts_record, "--dynsyms: Bad value"),
    "verneed-next-past-end": (case_verneed_next_past_end, "--dynsyms: Bad value"),
    "vernaux-next-past-end": (case_vernaux_next_past_end, "--dynsyms: Bad value"),
}


def main():
    elfdump, outdir = sys.argv[1:3]
    os.makedirs(outdir, exist_ok=True)
    failures = 0
    object_args = ["--decompress", "--sections", "--syms", "--relocs", "--dynsyms", "--contents", ".debug_info",
                   os.devnull]
    runs = [(name, case, object_args) for name, case in CASES.items()]
    runs += [(name, case, ["--core"]) for name, case in CORE_CASES.items()]
    # Copies with a section added, so that the program headers are rebuilt.
    elfwrite = os.path.join(os.path.dirname(elfdump), "elfwrite")
    runs += [(name, case, None) for name, case in REWRITE_CASES.items()]
    for name, (build, expected), args in runs:
        path = os.path.join(outdir, name + ".o")
        with open(path, "wb") as f:
            f.write(build())
        command = ([elfdump, path] + args if args is not None else
                   [elfwrite, "--copy", path, path + ".copy", "--add-section", ".zaq.extra"])
        try:
            r = subprocess.run(command, capture_output=True, text=True, timeout=10)
        except subprocess.TimeoutExpired:
            print("FAIL %s: more than ten seconds (a hang)" % name)
            failures += 1
            continue
        text = r.stdout + r.stderr
        if r.returncode < 0 or "Sanitizer" in text or "runtime error" in text:
            print("FAIL %s: crashed (%d)\n%s" % (name, r.returncode, text))
            failures += 1
        elif expected not in text:
            print("FAIL %s: expected %r in\n%s" % (name, expected, text))
            failures += 1
        else:
            print("ok " + name)
    return 1 if failures else 0


sys.exit(main())
