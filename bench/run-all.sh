#!/usr/bin/env bash
# `make bench`: every benchmark. The Google Benchmark programs first, then the
# side-by-side comparisons with the peer tools (which generate their corpora under
# /tmp on first use and install the peers they need).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)

for program in "$build"/bench/bench_*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program"
done

echo "== large files against find"
TIDEWELL="$build/cli/tidewell" "$here/large_vs_find.sh"

echo "== disk usage against gdu, ncdu and du"
TIDEWELL="$build/cli/tidewell" COLD=${COLD:-0} "$here/usage-compare.sh"

echo "== duplicates against jdupes, rmlint, fdupes and findimagedupes"
COLD=${COLD:-0} "$here/dupes-compare.sh" "$build"
