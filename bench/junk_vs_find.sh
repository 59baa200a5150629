#!/usr/bin/env bash
# junk_vs_find.sh - a full junk scan (`tidewell junk --json`, every category) of the
# sample volume against plain `find` over the folders the scan reads: how often each
# folder is listed, and the hot-cache wall and cpu time of both.
#
# Usage:   bench/junk_vs_find.sh [VOLUME] [RUNS]
#   VOLUME  a volume laid out by scripts/make-sample-volume.py (made when missing;
#           default /tmp/tw-bench-junk/vol). With EXTRA=N the generator's seeded tree
#           (gen-tree.sh, scale N) is added once under its Library/Caches and the
#           user's Library/Caches, for a bigger scan. With LAYOUT=linux, a Linux
#           system laid out by scripts/sample_linux_junk.py instead, its home grown
#           to ENTRIES entries (default 100000; default VOLUME /tmp/tw-bench-junk/linux).
#   RUNS    timed runs of each command after one warm-up run (default 7)
# Env:     TIDEWELL  the tidewell binary (default: build/cli/tidewell of this project)
#          GEN_TREE  the tree generator (default ../shared/bench/gen-tree.sh beside the repository)
#
# Listings are counted with strace: one complete listing of a folder ends with one
# getdents64 call that returns 0, so those calls are counted per folder, and the call
# stack (strace -k, with STACKS=1; slow) says which part of the scan listed it. The `find`
# baselines are (a) one `find -maxdepth 1` over exactly the folders the scan listed,
# i.e. every reached folder listed once, the same printing each entry's size and
# blocks (as the scan, which measures, examines every entry), and (b) a recursive `find` over the top
# folders the scan reached (caches, logs, Trash, the rule roots, the applications, the
# home folder the disk-image stage walks), which may also walk below what it needs.
set -euo pipefail
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$0"; exit 0
fi

HERE=$(cd "$(dirname "$0")" && pwd)
LAYOUT=${LAYOUT:-macos}
if [ "$LAYOUT" = linux ]; then VOLUME=${1:-/tmp/tw-bench-junk/linux}; else VOLUME=${1:-/tmp/tw-bench-junk/vol}; fi
RUNS=${2:-7}
TIDEWELL=${TIDEWELL:-$HERE/../build/cli/tidewell}
GEN_TREE=${GEN_TREE:-$HERE/../../shared/bench/gen-tree.sh}
[ -x "$TIDEWELL" ] || { echo "junk_vs_find.sh: no tidewell binary at $TIDEWELL (set TIDEWELL)" >&2; exit 2; }
command -v strace > /dev/null || { echo "junk_vs_find.sh: needs strace" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "junk_vs_find.sh: needs GNU time at /usr/bin/time" >&2; exit 2; }

if [ "$LAYOUT" = linux ]; then
  python3 "$HERE/../scripts/sample_linux_junk.py" "$VOLUME" --entries "${ENTRIES:-100000}" >&2
  USER_HOME="$VOLUME/home/alex"
else
  python3 "$HERE/../scripts/make-sample-volume.py" "$VOLUME" >&2
  USER_HOME="$VOLUME/Users/alex"
fi
if [ "$LAYOUT" != linux ] && [ -n "${EXTRA:-}" ] && [ ! -e "$VOLUME/.extra-tree" ]; then
  TREE_SCALE=$EXTRA bash "$GEN_TREE" "$VOLUME/Library/Caches/com.bench.system" 1 >&2
  TREE_SCALE=$EXTRA bash "$GEN_TREE" "$USER_HOME/Library/Caches/com.bench.user" 2 >&2
  touch "$VOLUME/.extra-tree"
fi
scan=("$TIDEWELL" junk --root "$VOLUME" --home "$USER_HOME" --json)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Listings of the scan, per folder, and (STACKS=1) by the part of the scan that made
# them, from the call stack of each listing's last getdents64 call.
"${scan[@]}" > /dev/null 2>&1  # warm the cache
stacks=(); [ "${STACKS:-0}" = 1 ] && stacks=(-k)
strace -f -y -qq "${stacks[@]}" -e trace=getdents64 -o "$work/trace" "${scan[@]}" > "$work/found.json" 2> /dev/null
python3 - "$work/trace" "$VOLUME" "$work/reached" <<'PY'
import collections, re, sys
trace, volume, reached = sys.argv[1:]
lines = open(trace, errors="surrogateescape").read().split("\n")
by, every = collections.defaultdict(collections.Counter), collections.Counter()
parts = [("application discovery (index stand-in)", ("AppBundleIndex", "spotlightAppURLs")),
         ("Linux junk sources (shared listings)", ("CacheCandidates", "LogCandidates", "thumbnailCandidates",
                                                   "crashReportCandidates", "journalVacuumCandidates")),
         ("disk-image query (index stand-in)", ("parallelWalk",)),
         ("junk stages (shared listings)", ("SharedListings::",)),
         ("rule roots (start-up)", ("PatternRoots",)),
         ("bundle loading", ("AppBundle",))]
# With several threads strace splits a call into "<unfinished ...>" and a later
# "<... getdents64 resumed>" line of the same thread: the folder comes from the first.
pending = {}
i = 0
while i < len(lines):
    line = lines[i]
    i += 1
    pid = line.split(" ", 1)[0]
    m = re.search(r"getdents64\(\d+<(.*)>, .*\) = 0$", line)
    if not m:
        u = re.search(r"getdents64\(\d+<(.*)>,\s+<unfinished \.\.\.>$", line)
        if u:
            pending[pid] = u.group(1)
            continue
        if "<... getdents64 resumed>" in line and pid in pending:
            folder = pending.pop(pid)
            if not line.endswith(") = 0"):
                continue
            m = re.match(r"(.*)", folder)
        else:
            continue
    stack = []
    while i < len(lines) and lines[i].startswith(" > "):
        stack.append(lines[i])
        i += 1
    path = m.group(1)
    if path != volume and not path.startswith(volume + "/"):
        continue
    text = "\n".join(stack)
    part = next((name for name, keys in parts if any(k in text for k in keys)), "other")
    by[part][path] += 1
    every[path] += 1
for part, counts in sorted(by.items()) if len(by) > 1 else []:
    print(f"{part}: {sum(counts.values())} listings of {len(counts)} folders, "
          f"listed more than once: {sum(1 for n in counts.values() if n > 1)}")
twice = {p: n for p, n in every.items() if n > 1}
print(f"whole scan: {sum(every.values())} listings of {len(every)} folders, listed more than once: {len(twice)}")
for p, n in sorted(twice.items(), key=lambda e: (-e[1], e[0]))[:8]:
    print(f"  {n}x {p[len(volume):] or '/'}")
with open(reached, "w") as out:
    for p in sorted(every):
        out.write(p + "\0")
PY

# The junk folders: the reached folders whose parent the scan did not read (the caches,
# logs and Trash folders, the rule roots, the home that the disk-image stage walks).
python3 - "$work/reached" "$VOLUME" "$work/roots" <<'PY'
import os, sys
reached, volume, roots = sys.argv[1:]
paths = set(p for p in open(reached, "rb").read().decode("utf-8", "surrogateescape").split("\0") if p)
top = sorted(p for p in paths if os.path.dirname(p) not in paths)
top = [p for p in top if not any(p != q and p.startswith(q + "/") for q in top)]
open(roots, "w").write("\0".join(top))
print("junk folders for the recursive find: " + ", ".join(os.path.relpath(p, volume) for p in top))
PY

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run NAME CMD...: one warm-up, then RUNS timed runs; prints a table row.
run() {
  local name=$1; shift
  "$@" > /dev/null 2>&1 || true
  local stats; stats=$(mktemp)
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -q -a -o "$stats" -f '%e %U %S' "$@" > /dev/null 2>&1 || true
  done
  local wall cpu
  wall=$(awk '{ print $1 }' "$stats" | median)
  cpu=$(awk '{ print $2 + $3 }' "$stats" | median)
  rm -f "$stats"
  printf '| %-22s | %7.3f | %7.3f |\n' "$name" "$wall" "$cpu"
}

echo
echo "volume: $VOLUME ($(find "$VOLUME" -mindepth 1 | wc -l) entries), $RUNS hot runs each after a warm-up, $(nproc) cpus"
echo "| command                | wall s  | cpu s   |"
echo "|------------------------|---------|---------|"
run "tidewell junk --json" "${scan[@]}"
run "find, reached folders" sh -c 'xargs -0 sh -c '\''exec find "$@" -mindepth 1 -maxdepth 1'\'' find < "$1"' sh "$work/reached"
# The scan reports sizes, so it examines every entry; so does find when it prints them.
run "find -printf %s %b, reached" sh -c 'xargs -0 sh -c '\''exec find "$@" -mindepth 1 -maxdepth 1 -printf "%s %b\n"'\'' find < "$1"' sh "$work/reached"
run "find, junk folders" sh -c 'xargs -0 sh -c '\''exec find "$@"'\'' find < "$1"' sh "$work/roots"
