#!/usr/bin/env bash
# large_vs_find.sh - times `tidewell large --min 1M` against `find DIR -type f -size +999999c`
# on a large home-like tree, side by side: median wall seconds, cpu seconds and max RSS
# (GNU time) over several hot runs, and checks that tidewell's answer is right.
#
# Usage:   bench/large_vs_find.sh [HOME_DIR] [RUNS]
#   HOME_DIR  the tree to scan; generated when missing (default /tmp/tw-bench-large/home):
#             the seeded disk-usage corpus (gen-tree.sh, ~293,000 entries) under Documents/,
#             plus a few application bundles and a photo library under Applications/ and
#             Pictures/ (packages: one item each, their contents are not listed).
#   RUNS      timed runs of each command after one warm-up run (default 5)
# Env:     TIDEWELL   the tidewell binary (default: build/cli/tidewell of this project)
#          GEN_TREE   the corpus generator (default ../shared/bench/gen-tree.sh beside the repository)
#          TREE_SCALE passed to the generator (default 1.0)
# The check walks the tree in Python: regular files and packages of at least 1,000,000
# bytes, each inode once under its first name in byte order, largest first; hidden
# items and hidden folders are not indexed, so not listed.
set -euo pipefail
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$0"; exit 0
fi

HERE=$(cd "$(dirname "$0")" && pwd)
HOME_DIR=${1:-/tmp/tw-bench-large/home}
RUNS=${2:-5}
TIDEWELL=${TIDEWELL:-$HERE/../build/cli/tidewell}
GEN_TREE=${GEN_TREE:-$HERE/../../shared/bench/gen-tree.sh}
[ -x "$TIDEWELL" ] || { echo "large_vs_find.sh: no tidewell binary at $TIDEWELL (set TIDEWELL)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "large_vs_find.sh: needs GNU time at /usr/bin/time" >&2; exit 2; }

if [ ! -d "$HOME_DIR" ]; then
  echo "generating $HOME_DIR ..." >&2
  mkdir -p "$HOME_DIR/Documents"
  bash "$GEN_TREE" "$HOME_DIR/Documents" 1 >&2
  python3 - "$HOME_DIR" <<'PY'
import os, sys, random
home = sys.argv[1]
rng = random.Random(7)
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)              # sparse: apparent size only
for k in range(6):                    # applications of 0.3-40 MB in many small files
    app = os.path.join(home, "Applications", f"Tool{k}.app", "Contents")
    for i in range(rng.randint(20, 400)):
        write(os.path.join(app, "Resources", f"r{i}.dat"), rng.randint(100, 100000))
    write(os.path.join(app, "MacOS", f"Tool{k}"), rng.randint(100000, 4000000))
lib = os.path.join(home, "Pictures", "Photos Library.photoslibrary")
for i in range(2000):
    write(os.path.join(lib, "originals", f"{i % 16:x}", f"IMG_{i:05d}.jpg"), rng.randint(200000, 3000000))
write(os.path.join(home, "Downloads", "Setup.dmg"), 250000000)
PY
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run NAME CMD...: one warm-up, then RUNS timed runs; prints a table row.
run() {
  local name=$1; shift
  "$@" > /dev/null 2>&1 || true
  local stats; stats=$(mktemp)
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -a -o "$stats" -f '%e %U %S %M' "$@" > /dev/null
  done
  local wall cpu rss
  wall=$(awk '{ print $1 }' "$stats" | median)
  cpu=$(awk '{ print $2 + $3 }' "$stats" | median)
  rss=$(awk '{ print $4 / 1024 }' "$stats" | median)
  rm -f "$stats"
  printf '| %-8s | %7.2f | %7.2f | %8.1f | %s |\n' "$name" "$wall" "$cpu" "$rss" "$*"
}

entries=$(find "$HOME_DIR" -mindepth 1 | wc -l)
echo "tree: $HOME_DIR ($entries entries), $RUNS hot runs each after a warm-up, $(nproc) cpus"
echo
echo "| tool     | wall s  | cpu s   | RSS MiB  | command |"
echo "|----------|---------|---------|----------|---------|"
run tidewell "$TIDEWELL" large --home "$HOME_DIR" --min 1M --json
run find find "$HOME_DIR" -type f -size +999999c
echo

# Memory must follow the result, not the tree: the same binary on an empty home.
empty=$(mktemp -d)
empty_rss=$( { /usr/bin/time -f '%M' "$TIDEWELL" large --home "$empty" --min 1M --json > /dev/null; } 2>&1 | tail -1)
rmdir "$empty"
echo "tidewell max RSS on an empty home: $(awk -v k="$empty_rss" 'BEGIN { printf "%.1f", k / 1024 }') MiB"

out=$(mktemp)
"$TIDEWELL" large --home "$HOME_DIR" --min 1M --json > "$out"
python3 - "$HOME_DIR" "$out" <<'PY'
import json, os, stat, sys
home, out = sys.argv[1], sys.argv[2]
PACKAGES = {"app", "bundle", "framework", "plugin", "photoslibrary", "kext", "xpc", "appex"}
def is_package(name):
    dot = name.rfind(".")
    return dot > 0 and name[dot + 1:].lower() in PACKAGES
def package_size(path):
    total, seen = 0, set()
    for root, dirs, files in os.walk(path):
        for n in dirs + files:
            st = os.lstat(os.path.join(root, n))
            if stat.S_ISDIR(st.st_mode): continue
            if st.st_nlink > 1:
                if (st.st_dev, st.st_ino) in seen: continue
                seen.add((st.st_dev, st.st_ino))
            if stat.S_ISREG(st.st_mode) or stat.S_ISLNK(st.st_mode): total += st.st_size
    return total
items = {}
def add(key, path, size):
    if size >= 1000000 and (key not in items or path.encode("utf-8", "surrogateescape") < items[key][0].encode("utf-8", "surrogateescape")):
        items[key] = (path, size)
for root, dirs, files in os.walk(home):
    dirs[:] = [d for d in dirs if not d.startswith(".")]
    files = [f for f in files if not f.startswith(".")]
    for d in list(dirs):
        if is_package(d):
            dirs.remove(d)
            p = os.path.join(root, d)
            add(("pkg", p), p, package_size(p))
    for f in files:
        p = os.path.join(root, f)
        st = os.lstat(p)
        if stat.S_ISREG(st.st_mode):
            add((st.st_dev, st.st_ino) if st.st_nlink > 1 else ("path", p), p, st.st_size)
expected = sorted(items.values(), key=lambda e: (-e[1], e[0].encode("utf-8", "surrogateescape")))
got = [(e["path"], e["size"]) for e in json.load(open(out))]
ok = got == expected
print(f"check: tidewell listed {len(got)} items, expected {len(expected)}: {'OK' if ok else 'MISMATCH'}")
if not ok:
    for a, b in zip(expected, got):
        if a != b:
            print(f"  first difference: expected {a}, got {b}")
            break
    sys.exit(1)
PY
rm -f "$out"
