#!/usr/bin/env bash
# Set up, build and run vy.
#   ./build.sh run     install what is missing, build, link examples/hello.c with vy and run it
#   ./build.sh test    install what is missing, check the format, build (plain and sanitizer builds), run every test
#   ./build.sh build [DIR] [cmake options...]   configure and build only (default DIR: build)
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

packages=(clang lld llvm llvm-14-tools cmake ninja-build python3 libgtest-dev zlib1g-dev
          libc6-dev-i386 lib32gcc-12-dev lib32stdc++-12-dev bison clang-format)

setup() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@" >/dev/null
  ninja -C "$dir"
}

# Every tracked C++ source follows .clang-format; a file that does not fails
# the test command (clang-format -i FILE mends it).
check_format() {
  local files
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git -C "$top" ls-files '*.cc' '*.h')
  else
    files=$(find support qel vy tests -name '*.cc' -o -name '*.h')
  fi
  echo "== format check"
  # shellcheck disable=SC2086
  (cd "$top" && clang-format --dry-run -Werror $files)
}

run_tests() {
  local dir=$1
  (cd "$dir" && ctest -j"$(nproc)" --output-on-failure --timeout 900)
}

cmd=${1:-}
case "$cmd" in
  run)
    setup
    build build
    vy=$top/build/vy/vy
    if [ ! -x "$vy" ]; then
      echo "vy is not built yet"
      exit 1
    fi
    # The main job: clang compiles examples/hello.c and links it through vy
    # with clang's own link line; the program then runs.
    clang --ld-path="$vy" -o build/hello examples/hello.c
    ./build/hello
    ;;
  test)
    setup
    build build
    build build-asan -DVY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    status=0
    check_format || { echo "format check failed: run clang-format -i on the files above"; status=1; }
    echo "== plain build"
    run_tests build || status=1
    echo "== sanitizer build"
    run_tests build-asan || status=1
    exit $status
    ;;
  build)
    shift
    setup
    dir=${1:-build}
    [ $# -gt 0 ] && shift
    build "$dir" "$@"
    ;;
  *)
    sed -n '2,5p' "$0"
    exit 2
    ;;
esac
