# Reads `llvm-readelf -l --wide` on stdin; prints each program header whose
# file offset and address disagree modulo its alignment and each PT_LOAD
# that does not ascend, else "congruent".
import sys

bad = False
last = None
for line in sys.stdin:
    f = line.split()
    if len(f) < 7 or not f[1].startswith('0x') or not f[0].isupper():
        continue
    off, vaddr, align = int(f[1], 16), int(f[2], 16), int(f[-1], 16)
    if align > 1 and (vaddr - off) % align != 0:
        print('bad', f[0], f[1], f[2])
        bad = True
    if f[0] == 'LOAD':
        if last is not None and vaddr < last:
            print('descending', f[2])
            bad = True
        last = vaddr
if not bad:
    print('congruent')
