#!/bin/bash
# Round trips per second of DDE REQUEST "(+ 1 2)" between two telvor processes
# over the socket bridge. Usage: bench/dde_roundtrip.sh [BUILD]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
telvor=${1:-build}/bin/telvor
export TELVOR_DDE_DIR=$(mktemp -d /tmp/telvor-dde-bench-XXXXXX)
# The server waits on a pipe that stays open until it is killed.
sleep 600 | "$telvor" --batch >/dev/null 2>&1 &
server=$(jobs -p | tail -1)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$TELVOR_DDE_DIR"' EXIT
for _ in $(seq 100); do
  ls "$TELVOR_DDE_DIR"/*.sock >/dev/null 2>&1 && break
  sleep 0.05
done
start=$(date +%s.%N)
"$telvor" --batch "$here/dde_roundtrip.kel" </dev/null >/dev/null
end=$(date +%s.%N)
echo "20000 round trips in $(echo "$end - $start" | bc) s: $(echo "20000 / ($end - $start)" | bc) a second"
