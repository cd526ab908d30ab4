#!/usr/bin/env python3
"""Prints one section of a relocatable object with its relocations applied,
every section at address 0, in qelinfo's hex-dump layout: the raw bytes
come from llvm-objcopy, the relocations and symbol values from
llvm-readelf. Knows R_X86_64_32/_64 (RELA) and R_386_32 (REL)."""
import re
import subprocess
import sys
import tempfile


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def main():
    obj, section = sys.argv[1], sys.argv[2]
    with tempfile.NamedTemporaryFile() as raw:
        subprocess.run(['llvm-objcopy', '--dump-section', section + '=' + raw.name, obj, '/dev/null'], check=True)
        data = bytearray(open(raw.name, 'rb').read())
    text = run('llvm-readelf', '-r', obj)
    in_section = False
    for line in text.splitlines():
        m = re.match(r"Relocation section '(\S+)'", line)
        if m:
            in_section = m.group(1) in ('.rela' + section, '.rel' + section)
            continue
        if not in_section:
            continue
        fields = line.split()
        if len(fields) < 4 or not re.fullmatch(r'[0-9a-f]+', fields[0]):
            continue
        offset = int(fields[0], 16)
        kind = fields[2]
        value = int(fields[3], 16)
        addend = 0
        m = re.search(r'([+-]) ([0-9a-f]+)$', line)
        if m:
            addend = int(m.group(2), 16) * (-1 if m.group(1) == '-' else 1)
        if kind == 'R_X86_64_32':
            data[offset:offset + 4] = ((value + addend) & 0xffffffff).to_bytes(4, 'little')
        elif kind == 'R_X86_64_64':
            data[offset:offset + 8] = ((value + addend) & (2**64 - 1)).to_bytes(8, 'little')
        elif kind == 'R_386_32':
            old = int.from_bytes(data[offset:offset + 4], 'little')
            data[offset:offset + 4] = ((old + value) & 0xffffffff).to_bytes(4, 'little')
        else:
            sys.exit('unknown relocation ' + kind)
    for at in range(0, len(data), 16):
        print('%08x ' % at + ''.join(' %02x' % b for b in data[at:at + 16]))


main()
