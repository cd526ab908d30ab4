# Compares the size of an output's .rodata with the sum of the sizes of
# the inputs' .rodata* sections: sizes.py OUTPUT INPUT... prints
# "merged: output smaller than inputs" or both sizes.
import subprocess, sys

def sizes(path):
    out = subprocess.run(['llvm-readelf', '-S', '-W', path], capture_output=True,
                         text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split(']', 1)
        if len(parts) != 2 or '[' not in parts[0]:
            continue
        fields = parts[1].split()
        if len(fields) > 5 and fields[0].startswith('.rodata'):
            yield fields[0], int(fields[4], 16)

output, *inputs = sys.argv[1:]
ins = sum(size for p in inputs for _, size in sizes(p))
out = sum(size for name, size in sizes(output) if name == '.rodata')
if 0 < out < ins:
    print('merged: output smaller than inputs')
else:
    print('not merged: inputs %d output %d' % (ins, out))
