#!/usr/bin/env bash
# usage-compare.sh - times `tidewell usage` against gdu (non-interactive), ncdu (export
# to /dev/null) and `du -sB1 -x`, side by side, hot and cold, on a generated tree and
# on /usr; checks tidewell's total against bench/usage-truth.py.
#
# Usage:   bench/usage-compare.sh [TREE] [RUNS]
#   TREE   the generated tree (default /tmp/tw-bench-usage/tree); made when missing by
#          gen-tree.sh: ~293,000 entries, mixed sizes, deep and wide folders, hard links,
#          symbolic links, one folder of 70,000 entries.
#   RUNS   hot runs per tool after one warm-up (default 5); the table gives the minimum
#          and the median wall time (the machine may be shared: minimums are the fairest)
# Env:     TIDEWELL   the tidewell binary (default: build/cli/tidewell of this project)
#          GEN_TREE   the generator (default ../shared/bench/gen-tree.sh beside the repository)
#          COLD=0     skip the cold runs (they drop the kernel's caches: root only)
#          SYSTREE    the real-world tree (default /usr)
# Installs gdu and ncdu from Debian when they are missing (root only).
set -euo pipefail
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$0"; exit 0
fi
HERE=$(cd "$(dirname "$0")" && pwd)
TREE=${1:-/tmp/tw-bench-usage/tree}
RUNS=${2:-5}
TIDEWELL=${TIDEWELL:-$HERE/../build/cli/tidewell}
GEN_TREE=${GEN_TREE:-$HERE/../../shared/bench/gen-tree.sh}
SYSTREE=${SYSTREE:-/usr}
COLD=${COLD:-1}
[ -x "$TIDEWELL" ] || { echo "usage-compare.sh: no tidewell binary at $TIDEWELL (set TIDEWELL)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "usage-compare.sh: needs GNU time at /usr/bin/time" >&2; exit 2; }
if ! command -v gdu >/dev/null || ! command -v ncdu >/dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "usage-compare.sh: install gdu and ncdu first" >&2; exit 2; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends gdu ncdu >/dev/null
fi
if [ ! -d "$TREE" ]; then
  echo "generating $TREE ..." >&2
  mkdir -p "$TREE"
  bash "$GEN_TREE" "$TREE" 1 >&2
fi

stats() {  # FILE of "wall user sys rss" lines: min and median wall, median cpu and RSS
  python3 - "$1" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1]) if line.strip()]
wall = [r[0] for r in rows]; cpu = [r[1] + r[2] for r in rows]; rss = [r[3] / 1024 for r in rows]
print("%7.2f | %8.2f | %7.2f | %8.1f" % (min(wall), statistics.median(wall), statistics.median(cpu), statistics.median(rss)), end="")
PY
}

drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }

# run NAME DIR MODE CMD...: MODE hot = warm-up + RUNS runs; cold = 3 runs after dropping caches.
run() {
  local name=$1 dir=$2 mode=$3; shift 3
  local file; file=$(mktemp)
  if [ "$mode" = hot ]; then
    "$@" > /dev/null 2>&1 || true
    for _ in $(seq "$RUNS"); do /usr/bin/time -a -o "$file" -f '%e %U %S %M' "$@" > /dev/null 2>&1; done
  else
    for _ in 1 2 3; do drop_caches; /usr/bin/time -a -o "$file" -f '%e %U %S %M' "$@" > /dev/null 2>&1; done
  fi
  printf '| %-4s | %-4s | %-8s | %s | %s |\n' "$(basename "$dir")" "$mode" "$name" "$(stats "$file")" "$*"
  rm -f "$file"
}

compare() {
  local dir=$1 mode=$2
  run tidewell "$dir" "$mode" "$TIDEWELL" usage "$dir"
  run gdu "$dir" "$mode" gdu -n -p -x "$dir"
  run ncdu "$dir" "$mode" ncdu -0 -x -o /dev/null "$dir"
  run du "$dir" "$mode" du -sB1 -x "$dir"
}

echo "$(nproc) cpus, load $(cut -d' ' -f1-3 /proc/loadavg); hot: $RUNS runs after a warm-up; cold: 3 runs after dropping caches"
echo
echo "| tree | mode | tool     | min s   | median s | cpu s   | RSS MiB  | command |"
echo "|------|------|----------|---------|----------|---------|----------|---------|"
for dir in "$TREE" "$SYSTREE"; do
  compare "$dir" hot
  if [ "$COLD" = 1 ] && [ "$(id -u)" -eq 0 ]; then compare "$dir" cold; fi
done
echo
for dir in "$TREE" "$SYSTREE"; do
  got=$("$TIDEWELL" usage "$dir" --json --depth 0 | python3 -c 'import json,sys; print(json.load(sys.stdin)["size"])')
  want=$(python3 "$HERE/usage-truth.py" "$dir")
  if [ "$got" = "$want" ]; then verdict=equal; else verdict="DIFFERENT"; fi
  echo "total of $dir: tidewell $got, from stat data $want ($verdict)"
done
