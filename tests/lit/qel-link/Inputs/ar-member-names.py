# Lists the name fields of an archive's member headers, quoted, in file
# order (the map and long-name members included); with --fields also the
# date, owner, group and (octal) mode fields.
import sys

fields = sys.argv[1] == '--fields'
path = sys.argv[-1]
data = open(path, 'rb').read()
thin = data[:8] == b'!<thin>\n'
pos = 8
while pos + 60 <= len(data):
    header = data[pos:pos + 60].decode('ascii')
    name = header[:16]
    size = int(header[48:58])
    line = repr(name)
    if fields:
        line += ' date=%s uid=%s gid=%s mode=%s' % (header[16:28].strip(), header[28:34].strip(),
                                                  header[34:40].strip(), header[40:48].strip())
    print(line)
    pos += 60
    if not thin or name.startswith('/'):
        pos += size
    pos += pos % 2
