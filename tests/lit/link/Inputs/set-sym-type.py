# Edits one symbol of an ELF object (both classes, little endian) in place:
#   set-sym-type.py FILE NAME TYPE            the type of the symbol NAME
#   set-sym-type.py --shndx FILE INDEX SHNDX  st_shndx of symbol number INDEX
# Used to make the expression symbols (types 8 and 9) that no assembler
# writes, and local symbols that cannot be read (an extended section index
# with no index table).
import struct, sys

shndx_mode = sys.argv[1] == '--shndx'
args = sys.argv[2:] if shndx_mode else sys.argv[1:]
path = args[0]
data = bytearray(open(path, 'rb').read())
is64 = data[4] == 2
if is64:
    shoff, = struct.unpack_from('<Q', data, 0x28)
    shentsize, shnum = struct.unpack_from('<HH', data, 0x3a)
else:
    shoff, = struct.unpack_from('<I', data, 0x20)
    shentsize, shnum = struct.unpack_from('<HH', data, 0x2e)

def section(i):
    base = shoff + i * shentsize
    if is64:
        _, sh_type, _, _, off, size, link, _, _, entsize = struct.unpack_from('<IIQQQQIIQQ', data, base)
    else:
        _, sh_type, _, _, off, size, link, _, _, entsize = struct.unpack_from('<IIIIIIIIII', data, base)
    return sh_type, off, size, link, entsize

done = 0
for i in range(shnum):
    sh_type, off, size, link, entsize = section(i)
    if sh_type != 2:
        continue
    if shndx_mode:
        index, shndx = int(args[1]), int(args[2], 0)
        struct.pack_into('<H', data, off + index * entsize + (6 if is64 else 14), shndx)
        done += 1
        break
    name, new_type = args[1].encode(), int(args[2])
    _, stroff, _, _, _ = section(link)
    for s in range(off, off + size, entsize):
        st_name, = struct.unpack_from('<I', data, s)
        end = data.index(b'\0', stroff + st_name)
        if bytes(data[stroff + st_name:end]) == name:
            info = s + (4 if is64 else 12)
            data[info] = (data[info] & 0xf0) | new_type
            done += 1
if done == 0:
    sys.exit('symbol not found')
open(path, 'wb').write(data)
