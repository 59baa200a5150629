#!/usr/bin/env bash
# The main job of `make run`: builds the bundled sample volume once, then runs a full
# scan report over it: installed applications with their files, leftovers of removed
# applications, large files, and duplicates.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
tidewell="$build/cli/tidewell"
volume="$build/sample-volume"

python3 "$here/make-sample-volume.py" "$volume" 1 >/dev/null
home="$volume/Users/alex"
where=(--root "$volume" --home "$home")

section() { printf '\n== %s\n\n' "$1"; }

section "Installed applications"
"$tidewell" apps "${where[@]}"

section "Files of each application"
"$tidewell" apps files "${where[@]}"

section "Leftovers of removed applications"
"$tidewell" leftovers --files "${where[@]}"

section "Large files (10 MB and more)"
"$tidewell" large --min 10M "${where[@]}"

section "Duplicates and similar images in the home folder"
"$tidewell" dupes "$home"
