# Writes corrupt archives into the directory named by the first argument.
import os
import struct
import sys


def header(name, size, fmag=b'`\n'):
    def field(text, width):
        return text.encode().ljust(width, b' ')[:width]
    return (field(name, 16) + field('0', 12) + field('0', 6) + field('0', 6) +
            field('644', 8) + field(str(size), 10) + fmag)


def member(name, data):
    m = header(name, len(data)) + data
    return m + b'\n' if len(m) % 2 else m


out = sys.argv[1]
files = {
    # A member header whose end marker is wrong.
    'bad-fmag.a': b'!<arch>\n' + header('m.o/', 4, b'XX') + b'mmmm',
    # A member size that is not a number.
    'bad-size.a': b'!<arch>\n' + header('m.o/', 'abc') + b'mmmm',
    # A long name past the end of the long-name table.
    'long-name-beyond.a': b'!<arch>\n' + member('//', b'name.o/\n') + member('/500', b'mm'),
    # A BSD 4.4 name longer than the member.
    'bsd44-too-long.a': b'!<arch>\n' + header('#1/20', 4) + b'abcdefghijklmnopqrst',
    # A symbol map entry that points past the end of the file.
    'map-offset-beyond.a': b'!<arch>\n' + member('/', struct.pack('>II', 1, 100000) + b's\0') +
                           member('m.o/', b'mmmm'),
    # A thin archive whose member is the thin archive itself, nested.
    'thin-self.a': b'!<thin>\n' + member('//', b'thin-self.a/\n') + header('/0:8', 2),
    # A map whose count runs past the map.
    'map-count.a': b'!<arch>\n' + member('/', struct.pack('>II', 1000, 8)) + member('m.o/', b'mm'),
}
for name, data in files.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
