#!/usr/bin/env python3
"""real-core.py ELFDUMP DIR: runs DIR/prog under a shell that allows cores
and reads the core the kernel writes.

The program prints "pid N" and "tid N" and aborts. The script prints
elfdump's --core output with the two numbers replaced by PID and TID, then
one line per fact it checks itself: where ".reg" lies, and whether ".auxv"
holds the bytes of the NT_AUXV note found by walking the core's notes here.
"""
import os
import re
import struct
import subprocess
import sys

elfdump, workdir = sys.argv[1:3]
for stale in os.listdir(workdir):
    if stale == "core" or stale.startswith("core."):
        os.remove(os.path.join(workdir, stale))
run = subprocess.run(["sh", "-c", "ulimit -c unlimited; exec ./prog arg1"], cwd=workdir, capture_output=True,
                     text=True)
ids = dict(re.findall(r"^(pid|tid) (\d+)$", run.stdout, re.M))
cores = [f for f in os.listdir(workdir) if f == "core" or f.startswith("core.")]
if not cores:
    sys.exit("no core file in %s (status %d)" % (workdir, run.returncode))
core = os.path.join(workdir, cores[0])


def notes_of(data):
    """(owner, type, descriptor) of every note of every PT_NOTE."""
    is64 = data[4] == 2
    phoff, phentsize, phnum = ((struct.unpack_from("<Q", data, 32)[0], *struct.unpack_from("<HH", data, 54))
                               if is64 else (struct.unpack_from("<I", data, 28)[0], *struct.unpack_from("<HH", data, 42)))
    for i in range(phnum):
        at = phoff + i * phentsize
        if struct.unpack_from("<I", data, at)[0] != 4:
            continue
        offset, size = (struct.unpack_from("<QQQQ", data, at + 8)[0::3] if is64 else
                        struct.unpack_from("<IIII", data, at + 4)[0::3])
        pos, end = offset, offset + size
        while pos + 12 <= end:
            namesz, descsz, ntype = struct.unpack_from("<III", data, pos)
            name = data[pos + 12:pos + 12 + namesz].rstrip(b"\0")
            desc_at = pos + 12 + ((namesz + 3) & ~3)
            yield name, ntype, data[desc_at:desc_at + descsz]
            pos = desc_at + ((descsz + 3) & ~3)


data = open(core, "rb").read()
auxv = [d for name, t, d in notes_of(data) if name == b"CORE" and t == 6]

other = os.path.join(workdir, "other")
open(other, "wb").write(open(os.path.join(workdir, "prog"), "rb").read())
auxv_out = os.path.join(workdir, "auxv.bin")
dump = subprocess.run([elfdump, core, "--core", "--matches", os.path.join(workdir, "prog"), "--matches", other,
                       "--contents", ".auxv", auxv_out], capture_output=True, text=True)
text = dump.stdout + dump.stderr
sections = {m[0]: (m[1], m[2]) for m in re.findall(r"^section (\S+) size (\w+) pos (\w+)", text, re.M)}
for key, word in (("pid", "PID"), ("tid", "TID")):
    if key in ids:
        text = re.sub(r"\b%s\b" % ids[key], word, text)
print(text, end="")
print("status", dump.returncode)
print("pid differs from tid:", ids.get("pid") != ids.get("tid"))
reg, main_reg = sections.get(".reg"), sections.get(".reg/" + ids.get("pid", "?"))
print(".reg at the aborting thread's registers:", reg is not None and reg == main_reg)
print(".auxv equals the NT_AUXV note:", len(auxv) == 1 and open(auxv_out, "rb").read() == auxv[0])
