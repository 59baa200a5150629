#!/usr/bin/env bash
# The main job of `make run`: a scan report. Uses the bundled sample volume when the
# generator is present (built once), else the large files of the home folder.
set -euo pipefail
build=${1:-build}
tidewell="$build/cli/tidewell"
here=$(cd "$(dirname "$0")" && pwd)

generator=$(ls "$here"/make-sample-volume.* 2>/dev/null | head -n 1 || true)
if [ -n "$generator" ] && [ -x "$here/sample-report.sh" ]; then
  exec "$here/sample-report.sh" "$build"
fi

echo "== Large files (1 MB and more) in $HOME"
"$tidewell" large --min 1M
