#!/usr/bin/env bash
# stress-commands.sh - runs each data command of tidewell over and over, with the
# machine loaded, and counts abnormal exits: a signal (an abort, a crash), a hang,
# an unexpected exit status, or a sanitizer report. Zero is the bar.
#
# Usage:   bench/stress-commands.sh [--long] [--runs N] [--load N] [--build DIR]
#   --runs N   runs of each command (default 10; --long makes it 300)
#   --load N   busy processes kept running meanwhile (default: the number of cores)
#   --build D  the build folder holding cli/tidewell (default: build)
# Input is the sample volume of scripts/make-sample-volume.py (built once, as by
# `make run`). Prints one line per command (command, runs, abnormal exits) and exits
# with 1 when any run ended abnormally; the output of failed runs is kept and named.
set -euo pipefail
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$0"; exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=10
load=$(nproc)
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --long) runs=300 ;;
    --runs) runs=$2; shift ;;
    --load) load=$2; shift ;;
    --build) build=$2; shift ;;
    *) echo "stress-commands.sh: unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
case "$build" in /*) ;; *) build="$root/$build" ;; esac
tidewell="$build/cli/tidewell"
[ -x "$tidewell" ] || { echo "stress-commands.sh: no tidewell binary at $tidewell" >&2; exit 2; }

volume="$build/sample-volume"
python3 "$root/scripts/make-sample-volume.py" "$volume" 1 >/dev/null
home="$volume/Users/alex"
where=(--root "$volume" --home "$home")

# The load: busy loops, ended by their process ids when the script ends.
load_pids=()
scratch=$(mktemp -d)
cleanup() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
for _ in $(seq 1 "$load"); do
  ( while :; do :; done ) &
  load_pids+=($!)
done

commands=(
  "large|large --min 1M ${where[*]@Q} --json"
  "apps|apps ${where[*]@Q} --json"
  "apps files|apps files ${where[*]@Q} --json"
  "leftovers|leftovers --files ${where[*]@Q} --json"
  "dupes|dupes ${home@Q} --json"
  "size|size ${home@Q} --json"
  "usage|usage ${home@Q} --depth 2 --json"
  "junk|junk ${where[*]@Q} --json"
  "startup|startup ${where[*]@Q} --json"
)

kept="$build/stress-failures"
total_abnormal=0
printf '%-12s %6s %16s\n' "command" "runs" "abnormal exits"
for entry in "${commands[@]}"; do
  name=${entry%%|*}
  eval "args=(${entry#*|})"
  abnormal=0
  for run in $(seq 1 "$runs"); do
    status=0
    timeout -k 5 120 "$tidewell" "${args[@]}" >"$scratch/out" 2>"$scratch/err" || status=$?
    # The commands exit 0 on this volume; anything else, or a sanitizer's report, counts.
    if [ "$status" -ne 0 ] || grep -q -e 'Sanitizer' -e 'runtime error:' -e 'corrupted' "$scratch/err"; then
      abnormal=$((abnormal + 1))
      mkdir -p "$kept"
      failed="$kept/${name// /-}-$run"
      cp "$scratch/err" "$failed.stderr"
      echo "stress-commands.sh: $name run $run: exit status $status (stderr in $failed.stderr)" >&2
    fi
  done
  total_abnormal=$((total_abnormal + abnormal))
  printf '%-12s %6d %16d\n' "$name" "$runs" "$abnormal"
done
[ "$total_abnormal" -eq 0 ]
