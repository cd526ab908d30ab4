#!/usr/bin/env python3
"""vdso-sections.py QELINFO OUT: compares what QELINFO --vdso reads of its own
vDSO with a copy of this process's [vdso] mapping.

Writes this process's vDSO (from /proc/self/maps and /proc/self/mem) to OUT,
lists its sections with llvm-readelf -S, runs QELINFO --vdso and prints:
  target VECTOR             (qelinfo's)
  load-base-is-auxv BOOL    (qelinfo's load base equals its AT_SYSINFO_EHDR)
  same-sections BOOL        (the names of qelinfo's ELF section headers equal
                            llvm-readelf's, but for the section-name table)
and the two lists when they differ.
"""
import re
import subprocess
import sys

qelinfo, out = sys.argv[1:3]
for line in open("/proc/self/maps"):
    if line.rstrip().endswith("[vdso]"):
        start, end = (int(x, 16) for x in line.split()[0].split("-"))
        break
else:
    sys.exit("no [vdso] mapping")
with open("/proc/self/mem", "rb") as mem:
    mem.seek(start)
    open(out, "wb").write(mem.read(end - start))

readelf = subprocess.run(["llvm-readelf", "-S", "-W", out], capture_output=True, text=True, check=True).stdout
# The section-name table is a header only: qelinfo's listing leaves it out.
theirs = [m for m in re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", readelf, re.M) if m not in ("NULL", ".shstrtab")]
r = subprocess.run([qelinfo, "--vdso"], capture_output=True, text=True)
text = r.stdout + r.stderr
print(text, end="")
vdso = dict(re.findall(r"^vdso (header|load-base) (\w+)$", text, re.M))
ours = re.findall(r"^elfsection \[\s*\d+\] (\S+) ", text, re.M)
print("status", r.returncode)
print("load-base-is-auxv", vdso.get("load-base") is not None and vdso.get("load-base") == vdso.get("header"))
print("same-sections", ours == theirs and len(ours) > 0)
if ours != theirs:
    print("qelinfo:", ours)
    print("llvm-readelf:", theirs)
