# Changes relocation types of an x86-64 object in place:
# set-reloc-type.py FILE OLD:NEW... Every relocation of type OLD becomes
# NEW. Used to make the virtual-table relocations that no assembler here
# writes (placeholders are written with .reloc and renamed).
import struct, sys

path = sys.argv[1]
table = dict(tuple(int(x) for x in arg.split(':')) for arg in sys.argv[2:])
data = bytearray(open(path, 'rb').read())
shoff, = struct.unpack_from('<Q', data, 0x28)
shentsize, shnum = struct.unpack_from('<HH', data, 0x3a)
for i in range(shnum):
    _, sh_type, _, _, off, size, _, _, _, entsize = struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize)
    if sh_type != 4:
        continue
    for r in range(off, off + size, entsize):
        info, = struct.unpack_from('<Q', data, r + 8)
        t = info & 0xffffffff
        if t in table:
            struct.pack_into('<Q', data, r + 8, (info & ~0xffffffff) | table[t])
open(path, 'wb').write(data)
