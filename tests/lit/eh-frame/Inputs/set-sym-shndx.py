# Sets st_shndx of one symbol of an ELF object (both classes, little
# endian) in place: set-sym-shndx.py FILE INDEX SHNDX. Used to make local
# symbols that cannot be read (an extended index with no index table).
import struct, sys

path, index, shndx = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 0)
data = bytearray(open(path, 'rb').read())
is64 = data[4] == 2
if is64:
    shoff, = struct.unpack_from('<Q', data, 0x28)
    shentsize, shnum = struct.unpack_from('<HH', data, 0x3a)
else:
    shoff, = struct.unpack_from('<I', data, 0x20)
    shentsize, shnum = struct.unpack_from('<HH', data, 0x2e)
for i in range(shnum):
    base = shoff + i * shentsize
    if is64:
        _, sh_type, _, _, off, size, _, _, _, entsize = struct.unpack_from('<IIQQQQIIQQ', data, base)
    else:
        _, sh_type, _, _, off, size, _, _, _, entsize = struct.unpack_from('<IIIIIIIIII', data, base)
    if sh_type == 2:
        struct.pack_into('<H', data, off + index * entsize + (6 if is64 else 14), shndx)
        break
else:
    sys.exit('no symbol table')
open(path, 'wb').write(data)
