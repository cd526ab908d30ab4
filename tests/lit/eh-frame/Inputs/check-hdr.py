#!/usr/bin/env python3
"""Checks an output's .eh_frame_hdr search table against its .eh_frame.

Usage: check-hdr.py READELF_UNWIND DWARFDUMP_EH_FRAME
  READELF_UNWIND      the output of `llvm-readelf -u FILE`
  DWARFDUMP_EH_FRAME  the output of `llvm-dwarfdump --eh-frame FILE`

The table must have as many entries as .eh_frame has FDEs, be sorted by
initial location without repeats, and pair every FDE's code start with
that FDE's address. Prints one summary line (FDE and CIE counts, the
initial locations in table order) for FileCheck.
"""
import re
import sys


def fail(message):
    print('error: ' + message)
    sys.exit(1)


unwind = open(sys.argv[1]).read()
frames = open(sys.argv[2]).read()

m = re.search(r'fde_count_enc: (0x[0-9a-f]+)', unwind)
if not m:
    fail('no .eh_frame_hdr header')
if int(m.group(1), 16) != 0x3:
    fail('no search table (fde_count encoding %s)' % m.group(1))
count = int(re.search(r'fde_count: (\d+)', unwind).group(1))
table = [(int(a, 16), int(b, 16)) for a, b in
         re.findall(r'initial_location: (0x[0-9a-f]+)\s+address: (0x[0-9a-f]+)', unwind)]
eh_frame = re.search(r'\.eh_frame section at offset 0x[0-9a-f]+ address (0x[0-9a-f]+)', unwind)
if not eh_frame:
    fail('no .eh_frame section')
eh_frame = int(eh_frame.group(1), 16)

fdes = {}
for offset, pc in re.findall(r'^([0-9a-f]{8}) [0-9a-f]+ [0-9a-f]+ FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.\.',
                             frames, re.M):
    fdes[eh_frame + int(offset, 16)] = int(pc, 16)
cies = len(re.findall(r'^[0-9a-f]{8} [0-9a-f]+ [0-9a-f]+ CIE$', frames, re.M))

if count != len(fdes):
    fail('fde_count %d, but .eh_frame has %d FDEs' % (count, len(fdes)))
if len(table) != count:
    fail('fde_count %d, but the table has %d entries' % (count, len(table)))
locations = [loc for loc, _ in table]
if any(a >= b for a, b in zip(locations, locations[1:])):
    fail('table not sorted: ' + ' '.join('%#x' % l for l in locations))
for loc, fde in table:
    if fdes.get(fde) != loc:
        fail('entry %#x -> %#x names no FDE of that code' % (loc, fde))
print('ok: %d FDEs, %d CIEs, table %s' % (count, cies, ' '.join('%#x' % l for l in locations)))
