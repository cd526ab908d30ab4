#!/usr/bin/env bash
# Checks that a vy links the benchmark's jobs to exactly the bytes recorded
# in bench/checksums.txt (taken from the vy before the speed changes, on the
# benchmark machine's Debian packages; other package versions give other
# bytes, so record new sums there first with --record from a known-good vy):
#   bench/identical.sh [--record] VY
# Run by hand after every speed change; needs the jobs of prepare.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/vybench}
record=0
[ "${1:-}" = --record ] && { record=1; shift; }
vy=$1
sums=$top/bench/checksums.txt
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for job in hello hello32 static large; do
  [ -f "$work/jobs/$job/link.rsp" ] || { echo "$job: not prepared"; status=1; continue; }
  "$vy" -rpath-link=/lib/x86_64-linux-gnu "@$work/jobs/$job/link.rsp" -o "$out/$job"
  sum=$(sha256sum "$out/$job" | cut -d' ' -f1)
  if ((record)); then
    grep -v " $job\$" "$sums" 2> /dev/null > "$out/sums" || true
    echo "$sum $job" >> "$out/sums"
    sort -k2 "$out/sums" > "$sums"
  elif grep -qx "$sum $job" "$sums"; then
    echo "$job: identical"
  else
    echo "$job: DIFFERS ($sum)"; status=1
  fi
done
exit $status
