# Prints the "Archive map" block of llvm-nm --print-armap output (the header
# line and the "SYMBOL in MEMBER" lines up to the first blank line).
import sys

with open(sys.argv[1]) as f:
    lines = f.read().split('\n')
out = []
inside = False
for line in lines:
    if line == 'Archive map':
        inside = True
        out.append(line)
        continue
    if inside:
        if line == '':
            break
        out.append(line)
print('\n'.join(out))
