# Checks an output's .strtab against its symbols: every name is there once
# (equal names of different files share one string), and llvm-nm shows the
# names the inputs defined, each as often as the inputs define it.
#   check-strtab.py OUTPUT COUNT
import collections
import re
import subprocess
import sys

out, count = sys.argv[1], int(sys.argv[2])
dump = subprocess.run(["llvm-readelf", "-p", ".strtab", out], capture_output=True, text=True, check=True).stdout
strings = [m.group(1) for m in re.finditer(r"^\[\s*[0-9a-f]+\] (.*)$", dump, re.M)]
dups = [s for s, n in collections.Counter(strings).items() if n > 1]
if dups:
    sys.exit("names stored more than once: %s" % dups[:5])
nm = subprocess.run(["llvm-nm", out], capture_output=True, text=True, check=True).stdout
names = collections.Counter(line.split()[-1] for line in nm.splitlines() if line.strip())
for i in range(count):
    if names["global_%d" % i] != 1:
        sys.exit("global_%d appears %d times" % (i, names["global_%d" % i]))
    if names["local_%d" % i] != 2:
        sys.exit("local_%d appears %d times" % (i, names["local_%d" % i]))
print("strtab ok")
