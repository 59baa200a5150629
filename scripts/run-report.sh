#!/usr/bin/env bash
# The main job of `make run`: builds the bundled sample volumes once (one laid out like
# a macOS volume, one like a Debian desktop), then scans each: junk, applications,
# leftovers, large files, duplicates and disk usage, summed up on one screen per
# volume, with the same summary and a treemap written to BUILD/scan-report*.html.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
tidewell="$build/cli/tidewell"
volume="$build/sample-volume"
linux="$build/sample-linux"

python3 "$here/make-sample-volume.py" "$volume" 1
python3 "$here/make-sample-volume.py" --linux "$linux" 1
status=0
"$tidewell" scan --root "$volume" --html "$build/scan-report.html" || status=$?
echo
"$tidewell" scan --root "$linux" --html "$build/scan-report-linux.html" || status=$?
echo
echo "The same summaries with the disk-usage treemaps: $build/scan-report.html, $build/scan-report-linux.html"
echo "From this checkout, tidewell is $tidewell: run the commands above as"
echo "  $tidewell COMMAND ...   (or add $(cd "$build/cli" && pwd) to your PATH)"
echo "Details: $tidewell COMMAND --help (apps, leftovers, junk, large, dupes, usage, ...)"
exit $status
