#!/usr/bin/env bash
# The main job of `make run`: builds the bundled sample volume once, then scans it:
# junk, applications, leftovers, large files, duplicates and disk usage, summed up on
# one screen, with the same summary and a treemap written to BUILD/scan-report.html.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
tidewell="$build/cli/tidewell"
volume="$build/sample-volume"

python3 "$here/make-sample-volume.py" "$volume" 1
"$tidewell" scan --root "$volume" --html "$build/scan-report.html"
echo
echo "The same summary with the disk-usage treemap: $build/scan-report.html"
echo "From this checkout, tidewell is $tidewell: run the commands above as"
echo "  $tidewell COMMAND ...   (or add $(cd "$build/cli" && pwd) to your PATH)"
echo "Details: $tidewell COMMAND --help (apps, leftovers, junk, large, dupes, usage, ...)"
