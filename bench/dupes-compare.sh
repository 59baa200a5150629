#!/usr/bin/env bash
# dupes-compare.sh - `tidewell dupes` side by side with jdupes, fdupes, rmlint and
# findimagedupes: groups against the corpora's truth, wall time (median of 5 hot
# runs after a warm-up, and cold runs when caches can be dropped), peak memory.
#
# Usage:   bench/dupes-compare.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a build folder holding cli/tidewell
#   WORK_DIR   where the corpora are made (default /tmp/tw-dupes-bench); reused when present
# Env:     RUNS=5  COLD=1 (0 skips the cold runs)  SHARED_BENCH=<repo>/../shared/bench
set -euo pipefail
if [ $# -lt 1 ]; then awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$0"; exit 2; fi
BUILD=$(cd "$1" && pwd)
WORK=${2:-/tmp/tw-dupes-bench}
RUNS=${RUNS:-5}
COLD=${COLD:-1}
# shared/ sits beside the checkout (main) or beside the folder of worktrees.
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SHARED=${SHARED_BENCH:-$( for d in "$ROOT/../shared/bench" "$ROOT/../../shared/bench"; do
  [ -d "$d" ] && { (cd "$d" && pwd); break; }; done )}
[ -n "$SHARED" ] || { echo "no shared/bench: set SHARED_BENCH" >&2; exit 1; }
HERE=$(cd "$(dirname "$0")" && pwd)
TIDEWELL=$BUILD/cli/tidewell
[ -x "$TIDEWELL" ] || { echo "no $TIDEWELL" >&2; exit 1; }

# The peers come from Debian's packages; they are benchmark tools, not build deps.
need=()
for tool in jdupes fdupes rmlint findimagedupes; do command -v $tool >/dev/null || need+=($tool); done
command -v convert >/dev/null || need+=(imagemagick)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

mkdir -p "$WORK"
DUPES=$WORK/dupes IMAGES=$WORK/images
[ -f "$DUPES/.truth.json" ] || "$SHARED/gen-dupes.sh" "$DUPES" 1 >/dev/null
[ -f "$IMAGES/.truth.json" ] || "$SHARED/gen-images.sh" "$IMAGES" 1 >/dev/null

# median wall seconds, median peak RSS (KiB) and the exit statuses seen, of RUNS
# hot runs after one warm-up. GNU time writes a "Command exited with non-zero
# status" line before the figures when the command fails: only the last line of
# each run is read, and its status is kept for the row.
hot() {
  "$@" >/dev/null 2>&1 || true
  : > "$WORK/.times"
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f '%x %e %M' -o "$WORK/.time" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$WORK/.time" >> "$WORK/.times"
  done
  python3 -c 'import sys, statistics as s
r = [l.split() for l in open(sys.argv[1]) if len(l.split()) == 3]
if not r: print("- 0 -"); sys.exit()
print(s.median(float(x[1]) for x in r), int(s.median(int(x[2]) for x in r)), ",".join(sorted({x[0] for x in r})))' "$WORK/.times"
}
cold() {
  if [ "$COLD" = 1 ] && [ -w /proc/sys/vm/drop_caches ]; then
    python3 "$SHARED/cold-run.py" -n 3 -- "$@" 2>&1 | grep -oE 'median[^0-9]*[0-9.]+' | grep -oE '[0-9.]+$' || echo -
  else
    echo -
  fi
}
row() {  # name, score, command...
  local name=$1 score=$2 wall rss status; shift 2
  read -r wall rss status < <(hot "$@")
  printf '| %s | %s | %s | %s | %s MiB | %s |\n' "$name" "$status" "$wall" "$(cold "$@")" "$((rss / 1024))" "$score"
}

echo "## Duplicate files ($DUPES)"
echo
echo '| tool | exit | hot wall s | cold wall s | max RSS | groups vs truth |'
echo '|---|---|---|---|---|---|'
"$TIDEWELL" dupes "$DUPES" --json --only-duplicates > "$WORK/tidewell.json" || true
python3 "$HERE/dupes-score.py" files "$WORK/tidewell.json" "$WORK/tidewell.txt"
row "tidewell dupes --only-duplicates" "$("$SHARED/check-dupes.py" "$DUPES" "$WORK/tidewell.txt")" \
  "$TIDEWELL" dupes "$DUPES" --json --only-duplicates
row "tidewell dupes (with similar images)" "-" "$TIDEWELL" dupes "$DUPES" --json
jdupes -r -q "$DUPES" > "$WORK/jdupes.txt" 2>/dev/null || true
row jdupes "$("$SHARED/check-dupes.py" "$DUPES" "$WORK/jdupes.txt")" jdupes -r -q "$DUPES"
fdupes -r -q "$DUPES" > "$WORK/fdupes.txt" 2>/dev/null || true
row fdupes "$("$SHARED/check-dupes.py" "$DUPES" "$WORK/fdupes.txt")" fdupes -r -q "$DUPES"
rmlint "$DUPES" -o fdupes:"$WORK/rmlint.txt" >/dev/null 2>&1 || true
row rmlint "$("$SHARED/check-dupes.py" "$DUPES" "$WORK/rmlint.txt")" rmlint "$DUPES" -o fdupes:/dev/null
echo
echo "## Similar images ($IMAGES)"
echo
echo '| tool | exit | hot wall s | cold wall s | max RSS | quality vs truth |'
echo '|---|---|---|---|---|---|'
"$TIDEWELL" dupes "$IMAGES" --json --similar > "$WORK/tidewell-images.json" || true
python3 "$HERE/dupes-score.py" images "$WORK/tidewell-images.json" "$WORK/tidewell-images.txt"
row "tidewell dupes --similar" "$("$SHARED/check-images.py" "$IMAGES" "$WORK/tidewell-images.txt")" \
  "$TIDEWELL" dupes "$IMAGES" --json --similar
findimagedupes -R "$IMAGES" > "$WORK/findimagedupes.txt" 2>/dev/null || true
row findimagedupes "$("$SHARED/check-images.py" "$IMAGES" "$WORK/findimagedupes.txt")" findimagedupes -R "$IMAGES"
