# bytes.py FILE OFFSET COUNT: prints COUNT bytes of FILE from OFFSET as
# lines "OFFSET: XX XX ..." of 16 bytes (hexadecimal).
import sys

name, offset, count = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3], 0)
with open(name, 'rb') as f:
    f.seek(offset)
    data = f.read(count)
for i in range(0, len(data), 16):
    print('%06x: %s' % (offset + i, ' '.join('%02x' % b for b in data[i:i + 16])))
