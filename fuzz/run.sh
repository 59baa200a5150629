#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time and fails on any finding.
#   fuzz/run.sh BUILD_DIR [TARGET...]
# FUZZ_SECONDS (default 20) is each target's run time. FUZZ_SEED (default 1) fixes the
# mutations, so a run repeats what an earlier run with the same seed and at least as many
# executions explored (a clean build, as CI's, starts from the committed seeds alone);
# FUZZ_SEED=0 draws a new seed each run, for hunting. The committed seeds under
# fuzz/corpus/<target> start a working corpus in BUILD_DIR/fuzz-corpus/<target>,
# which later runs keep growing; crashing inputs land in BUILD_DIR/fuzz-findings.
set -uo pipefail

build=${1:?usage: fuzz/run.sh BUILD_DIR [TARGET...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
seconds=${FUZZ_SECONDS:-20}
rss_mb=${FUZZ_RSS_MB:-2048}
timeout=${FUZZ_TIMEOUT:-10}
seed=${FUZZ_SEED:-1}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in "$here"/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

findings="$build/fuzz-findings"
mkdir -p "$findings"
failed=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: $target is not built" >&2
    failed+=("$target")
    continue
  fi
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s" >&2
  # Leaks count as findings (ASan's leak check at the end of each input).
  if ! "$binary" -max_total_time="$seconds" -seed="$seed" -rss_limit_mb="$rss_mb" -timeout="$timeout" \
      -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
      "$corpus" "$here/corpus/$target" >"$build/fuzz-$target.log" 2>&1; then
    echo "fuzz: $target FOUND A FAULT (log: $build/fuzz-$target.log)" >&2
    grep -E "^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)" "$build/fuzz-$target.log" >&2 || tail -20 "$build/fuzz-$target.log" >&2
    failed+=("$target")
  else
    grep -E "^stat::number_of_executed_units" "$build/fuzz-$target.log" | sed "s/^/fuzz: $target /" >&2
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no findings" >&2
