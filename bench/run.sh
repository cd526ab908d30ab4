#!/usr/bin/env bash
# The link-speed benchmark, run by hand (never by CI):
#   bench/run.sh [JOB ...]
# builds vy (optimised), prepares the jobs of the shared benchmark (SQLite, Lua,
# zlib, the C library and LLVM), links each with vy, ld.lld and mold, checks that
# every program runs and prints what it should, and prints a table of wall time,
# CPU time and peak memory per job and linker with the ratios vy / ld.lld and
# vy / mold.
# Environment: BENCH_DIR (work directory, default /tmp/vybench), BENCH_SHARED
# (the shared benchmark's scripts, default ../shared/bench beside the project).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
shared=${BENCH_SHARED:-}
if [ -z "$shared" ]; then
  # The project's checkout beside shared/, or a worktree one level deeper.
  for d in "$top/../shared/bench" "$top/../../shared/bench"; do
    [ -f "$d/run.sh" ] && { shared=$(cd "$d" && pwd); break; }
  done
fi
[ -n "$shared" ] || { echo "bench: the shared benchmark was not found: set BENCH_SHARED" >&2; exit 1; }
work=${BENCH_DIR:-/tmp/vybench}

missing=()
for p in mold hyperfine time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$top/build.sh" build "$top/build-bench" -DCMAKE_BUILD_TYPE=Release
vy=$top/build-bench/vy/vy

bash "$shared/prepare.sh" "$work"
jobs=()
[ $# -gt 0 ] && jobs=(-j "$*")
# vy searches the needed libraries of shared objects as a cross linker does
# (not in the -L directories), so the large job names the host's library
# directory for that search; vy has no threads, so its "single-threaded"
# run of the large job passes an option it ignores (-g).
export BENCH_THREADS1_FLAG=${BENCH_THREADS1_FLAG:--g}
bash "$shared/run.sh" -d "$work" "${jobs[@]}" "$vy -rpath-link=/lib/x86_64-linux-gnu" ld.lld mold

python3 "$top/bench/ratios.py" "$work/results/latest/results.tsv"
