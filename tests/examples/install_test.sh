#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: the program, the libraries, the
# examples, the manual page and the primer land there, and the installed
# program runs an installed example with the installed libraries.
# usage: install_test.sh BUILD_DIR
set -u
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
status=0
for f in bin/telvor lib/libpelm11.so lib/libkelcalls.so include/kelcalls.h share/man/man1/telvor.1 share/telvor/examples/family.kel \
         share/telvor/examples/diagnosis.kel share/telvor/examples/patient.kel share/telvor/examples/puzzle.kel \
         share/doc/TELVOR/kel-primer.md; do
  [ -e "$prefix/$f" ] || { echo "FAIL: $f was not installed"; status=1; }
done
if ldd "$prefix/bin/telvor" | grep -q "$build"; then
  echo "FAIL: the installed program uses libraries of the build folder"
  status=1
fi
out="$(cd "$prefix/share/telvor/examples" && "$prefix/bin/telvor" --batch puzzle.kel < /dev/null 2>&1)"
grep -q "Alex keeps the CAT and drinks TEA" <<<"$out" || { echo "FAIL: installed puzzle: $out"; status=1; }
[ "$status" = 0 ] && echo "installed tree complete"
exit $status
