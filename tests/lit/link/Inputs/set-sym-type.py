# Sets the type of one symbol of an ELF object (both classes, little
# endian) in place: set-sym-type.py FILE NAME TYPE. Used to make the
# expression symbols (types 8 and 9) that no assembler writes.
import struct, sys

path, name, new_type = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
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
