#!/usr/bin/env bash
# Prepares the scaling job beside the shared benchmark's jobs:
#   bench/scaling-prepare.sh [WORKDIR]        (default $BENCH_DIR or /tmp/vybench)
# Generates 1600 small C and C++ translation units (bench/scaling-gen.py),
# compiles them with -ffunction-sections -fdata-sections, once plain and once
# with -g, puts each set also into an archive, and captures clang's link line
# for the first 100, 400 and 1600 units in four variants:
#   scale-obj-N     the units as plain objects
#   scale-obj-g-N   the same with -g
#   scale-ar-N      main's object and an archive of the units
#   scale-ar-g-N    the same with -g
# Each job is WORKDIR/jobs/JOB/{link.rsp,args,expected.txt}, the shape the
# shared run.sh times and checks. Compiling runs 4 jobs at a time (the machine
# is shared); a set already compiled is kept.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
W=${1:-${BENCH_DIR:-/tmp/vybench}}
S=$W/scaling
J=$W/jobs
N=1600
COUNTS="100 400 1600"
CC=clang
CXX=clang++
LLD=$(command -v ld.lld)
FLAGS="-O1 -fPIE -ffunction-sections -fdata-sections"

mkdir -p "$S" "$J"
python3 "$here/scaling-gen.py" "$S" "$N" $COUNTS

# compile_set SUFFIX EXTRA-FLAGS: objects of every unit into $S/obj$SUFFIX
compile_set() {
  local extra=$2 dir=$S/obj$1
  mkdir -p "$dir"
  local i
  if [ ! -f "$dir/.done" ]; then
    echo "scaling: compiling $N units ($FLAGS $extra)"
    for ((i = 0; i < N; i++)); do
      if ((i % 2)); then echo "$CXX -std=c++17 $FLAGS $extra -c $S/src/u$i.cc -o $dir/u$i.o"
      else echo "$CC $FLAGS $extra -c $S/src/u$i.c -o $dir/u$i.o"; fi
    done | xargs -P 4 -I{} sh -c '{}'
    touch "$dir/.done"
  fi
  for k in $COUNTS; do
    $CC $FLAGS $extra -c "$S/src/main$k.c" -o "$dir/main$k.o"
    rm -f "$dir/units$k.a"
    local objs=()
    for ((i = 0; i < k; i++)); do objs+=("$dir/u$i.o"); done
    llvm-ar rcs "$dir/units$k.a" "${objs[@]}"
  done
}
compile_set "" ""
compile_set -g -g

# capture JOB ARGS...: clang's linker line for ARGS as JOB/link.rsp
capture() {
  local job=$1; shift
  local d=$J/$job line
  mkdir -p "$d"
  line=$($CXX -### "--ld-path=$LLD" -fPIE -pie "$@" -o "$d/out.ref" 2>&1 | tail -n 1)
  case $line in
    ' "'"$LLD"'" '*) ;;
    *) echo "scaling: $job: unexpected clang -### output: $line" >&2; exit 1 ;;
  esac
  local -a a
  eval "a=($line)"
  : > "$d/link.rsp"
  local i=1 n=${#a[@]}
  while ((i < n)); do
    if [[ ${a[i]} == -o ]]; then i=$((i + 2)); continue; fi
    printf '%s\n' "${a[i]}" >> "$d/link.rsp"
    i=$((i + 1))
  done
  : > "$d/args"
}

ok=1
for k in $COUNTS; do
  for g in "" -g; do
    dir=$S/obj$g
    objs=("$dir/main$k.o")
    for ((i = 0; i < k; i++)); do objs+=("$dir/u$i.o"); done
    capture "scale-obj$g-$k" "${objs[@]}"
    capture "scale-ar$g-$k" "$dir/main$k.o" "$dir/units$k.a"
    for job in "scale-obj$g-$k" "scale-ar$g-$k"; do
      d=$J/$job
      cp "$S/expected$k.txt" "$d/expected.txt"
      "$LLD" @"$d/link.rsp" -o "$d/out.ref"
      if "$d/out.ref" > "$d/out.ref.stdout" && cmp -s "$d/out.ref.stdout" "$d/expected.txt"; then
        echo "scaling: $job ok"
      else
        echo "scaling: $job: the reference program printed the wrong output" >&2
        diff "$d/expected.txt" "$d/out.ref.stdout" >&2 || true
        ok=0
      fi
    done
  done
done
((ok))
