# The hostile inputs that once crashed or hung a link, one line each in
# CASES: each is made from a small valid input, linked with a time limit, and
# must end with status 1 and the message named, without a signal or a
# sanitizer report.
#   hostile-cases.py VY WORKDIR
import os
import struct
import subprocess
import sys

vy, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
os.chdir(work)
LIMIT = 60  # seconds; a forged size once cost minutes and gigabytes


def run(*cmd):
    subprocess.run(cmd, check=True)


def write(name, text):
    with open(name, 'w') as f:
        f.write(text)


def archive_with_size(name, member, size):
    # A valid archive whose member `member` ("/" the symbol map, "//" the
    # long-name table) claims `size` bytes.
    data = bytearray(open('lib.a', 'rb').read())
    at = data.find(member.ljust(16).encode())
    assert at >= 8, member
    data[at + 48:at + 58] = str(size).ljust(10).encode()
    open(name, 'wb').write(data)


def import_record(name, symbol, dll):
    # A short import record of an import library (i386): the header words
    # 0, 0xffff, version 0, machine 0x14c, date, size of the names, ordinal
    # hint, type code, then the symbol and the library name.
    names = symbol.encode() + b'\0' + dll.encode() + b'\0'
    header = struct.pack('<HHHHIIHH', 0, 0xffff, 0, 0x14c, 0, len(names), 0, 0x0c)
    open(name, 'wb').write(header + names)


def prepare():
    write('f.c', 'int f(void) { return 0; }\n')
    write('g.c', 'int g(void) { return 1; }\n')
    write('start.s', '.globl _start\n_start:\n call f\n movl $60, %eax\n xorl %edi, %edi\n syscall\n')
    run('clang', '-c', 'f.c', '-o', 'f.o')
    run('clang', '-c', 'g.c', '-o', 'a_member_with_a_long_name.o')
    run('llvm-mc', '-filetype=obj', '-triple=x86_64', 'start.s', '-o', 'start.o')
    run('llvm-ar', 'rcs', 'lib.a', 'f.o', 'a_member_with_a_long_name.o')
    archive_with_size('map-2g.a', '/', 2147483648)
    archive_with_size('map-past-end.a', '/', 99999)
    archive_with_size('names-2g.a', '//', 2147483648)
    write('self-input.ld', 'INPUT(self-input.ld)\n')
    write('self-group.ld', 'GROUP(self-group.ld)\n')
    write('chain-a.ld', 'GROUP(chain-b.ld)\n')
    write('chain-b.ld', 'INPUT(chain-a.ld)\n')
    write('pe.c', 'int mainCRTStartup(void) { return 0; }\n')
    run('clang', '--target=i686-windows-msvc', '-c', 'pe.c', '-o', 'pe.obj')
    run('lld-link', '/entry:mainCRTStartup', '/subsystem:console', '/nodefaultlib', '/out:image.exe', 'pe.obj')
    import_record('import.obj', '_foo', 'kernel32.dll')


# name, inputs after start.o, message the link must print
CASES = [
    ('symbol map of 2 GiB', ['map-2g.a'], 'map-2g.a'),
    ('symbol map past the end', ['map-past-end.a'], 'map-past-end.a'),
    ('long-name table of 2 GiB', ['names-2g.a'], 'names-2g.a'),
    ('script INPUT of itself', ['self-input.ld'], 'self-input.ld: script includes itself'),
    ('script GROUP of itself', ['self-group.ld'], 'self-group.ld: script includes itself'),
    ('scripts including each other', ['chain-a.ld'], 'chain-a.ld: script includes itself'),
    # The COFF linker once entered their symbols through the output's (ELF)
    # back end and crashed on its missing COFF table.
    ('PE image in an ELF link', ['image.exe'], "input file `image.exe' is incompatible"),
    ('import record in an ELF link', ['import.obj'], "input file `import.obj' is incompatible"),
]

prepare()
failed = 0
for name, inputs, message in CASES:
    cmd = [vy, '-m', 'elf_x86_64', '-o', 'out', 'start.o'] + inputs
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=LIMIT)
        status, err = p.returncode, p.stderr
    except subprocess.TimeoutExpired:
        status, err = 'timeout', ''
    ok = status == 1 and message in err and 'Sanitizer' not in err and 'runtime error' not in err
    print('%s: %s' % ('ok' if ok else 'FAILED', name))
    if not ok:
        print('  status %s\n  %s' % (status, err.replace('\n', '\n  ')))
        failed += 1
print('%d of %d cases failed' % (failed, len(CASES)))
sys.exit(1 if failed else 0)
