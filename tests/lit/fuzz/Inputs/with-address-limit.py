# Runs a command with its address space limited to 1 GiB, so that an
# allocation sized by a forged header fails instead of succeeding quietly:
#   with-address-limit.py COMMAND ARG...
# (Not for the sanitizer build, whose shadow memory needs far more.)
import resource
import subprocess
import sys

LIMIT = 1 << 30
resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))
sys.exit(subprocess.run(sys.argv[1:]).returncode)
