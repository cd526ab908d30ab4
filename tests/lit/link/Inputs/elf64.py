"""The section headers of a little-endian ELF64 file, for the scripts that
edit objects: find(data, NAME) gives the header (sh_name, sh_type,
sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info, sh_addralign,
sh_entsize) of the section NAME (bytes), or None."""
import struct


def find(data, wanted):
    shoff, = struct.unpack_from('<Q', data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)

    def header(i):
        return struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize)
    strtab = header(shstrndx)
    for i in range(shnum):
        h = header(i)
        at = strtab[4] + h[0]
        if bytes(data[at:data.index(0, at)]) == wanted:
            return h
    return None
