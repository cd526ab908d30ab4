#!/bin/sh
# Prints the first line of the built-in script that each option set of the
# thirteen picks, or FAILED when the run (and so the parse) fails.
vy=$1
emulation=$2
out=$3
for options in "-Ur" "-r" "-N" "-n" "-pie -z relro -z now" "-pie" "-pie -z nocombreloc" \
    "-shared -z relro -z now" "-shared" "-shared -z nocombreloc" \
    "-z relro -z now" "" "-z nocombreloc"; do
  # shellcheck disable=SC2086
  if "$vy" -m "$emulation" --verbose $options > "$out" 2>&1; then
    sed -n '/^\/\* /{p;q;}' "$out"
  else
    echo "FAILED: $options"
    cat "$out"
  fi
done
echo end
