#!/usr/bin/env bash
# The link-speed benchmark, run by hand (never by CI):
#   bench/run.sh [JOB ...]
# builds vy (optimised), prepares the jobs of the shared benchmark (SQLite, Lua,
# zlib, the C library and LLVM), links each with vy, ld.lld and mold, checks that
# every program runs and prints what it should, and prints a table of wall time,
# CPU time and peak memory per job and linker with the ratios vy / ld.lld and
# vy / mold. It also prepares and times the scaling job (bench/scaling-prepare.sh:
# 100, 400 and 1600 small C and C++ units, as objects and as an archive, with
# and without -g) and prints each linker's medians and cost per 100 units.
# A JOB named "scaling" stands for all the scaling job's links.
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
bash "$top/bench/scaling-prepare.sh" "$work"
scaling=""
for g in "" -g; do
  for n in 100 400 1600; do scaling+=" scale-obj$g-$n scale-ar$g-$n"; done
done
selected="startup hello hello32 static medium large scaling"
[ $# -gt 0 ] && selected="$*"
jobs=(-j "${selected/scaling/$scaling}")
# vy searches the needed libraries of shared objects as a cross linker does
# (not in the -L directories), so the large job names the host's library
# directory for that search. vy takes its thread count from VY_THREADS, not
# from an option, so the shared run's "single-threaded" variant of vy passes
# an option it ignores (-g); the one-thread run follows below.
export BENCH_THREADS1_FLAG=${BENCH_THREADS1_FLAG:--g}
bash "$shared/run.sh" -d "$work" "${jobs[@]}" "$vy -rpath-link=/lib/x86_64-linux-gnu" ld.lld mold

main_results=$(readlink -f "$work/results/latest")

# vy's one-thread run of the large job: VY_THREADS=1 through a wrapper, in a
# results directory of its own.
one=$top/build-bench/vy-one-thread
printf '#!/bin/sh\nVY_THREADS=1 exec %q "$@"\n' "$vy" > "$one"
chmod +x "$one"
if [ -z "$selected" ] || [[ " $selected " == *" large "* ]]; then
  BENCH_THREADS1_FLAG=-g bash "$shared/run.sh" -d "$work" -j large "$one -rpath-link=/lib/x86_64-linux-gnu"
  echo "vy with VY_THREADS=1 on large: $(awk -F'\t' 'NR == 2 {print $5 " ms median, " $10 " MiB"}' \
    "$work/results/latest/results.tsv")"
  ln -sfn "$(basename "$main_results")" "$work/results/latest"
fi
python3 "$top/bench/ratios.py" "$main_results/results.tsv"
echo
python3 "$top/bench/scaling.py" "$main_results/results.tsv"
