# Prints the offset and size of a member's data in an archive, read from
# the archive's own headers: ar-member.py ARCHIVE NAME.
import sys

data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'!<arch>\n'
pos = 8
while pos + 60 <= len(data):
    header = data[pos:pos + 60]
    name = header[:16].decode().rstrip()
    size = int(header[48:58].decode())
    if name.rstrip('/') == sys.argv[2]:
        print(pos + 60, size)
        sys.exit(0)
    pos += 60 + size + (size & 1)
sys.exit(1)
