#!/usr/bin/env bash
# `make run`: installs what is missing, builds the command and the helper (not the
# tests), then shows the report. The installer's and the compiler's output go to
# BUILD/run.log behind one progress line; a step that fails shows the log's end.
set -euo pipefail
build=${1:-build}
prefix=${2:-/usr/local}
jobs=${3:-$(nproc)}
cd "$(dirname "$0")/.."
mkdir -p "$build"
log="$build/run.log"
: >"$log"

# The progress line: redrawn in place on a terminal, one line a step elsewhere.
terminal=false
[ -t 2 ] && terminal=true
say() {
  if $terminal; then printf '\r\033[K%s' "$1" >&2; else printf '%s\n' "$1" >&2; fi
}
done_saying() { if $terminal; then printf '\r\033[K' >&2; fi; }
failed() {
  done_saying
  echo "make run: $1 failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}

say "Installing what is missing..."
./scripts/install-deps.sh >>"$log" 2>&1 </dev/null || failed "installing the packages"

say "Configuring..."
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" >>"$log" 2>&1 ||
  failed "configuring"

# The compiler's "[ 42%]" lines move the progress line on a terminal.
say "Building tidewell..."
if ! cmake --build "$build" -j "$jobs" --target run_programs 2>&1 | tee -a "$log" | {
  while IFS= read -r line; do
    if $terminal && [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then say "Building tidewell... ${BASH_REMATCH[1]}%"; fi
  done
}; then
  failed "building"
fi
done_saying

exec ./scripts/run-report.sh "$build"
