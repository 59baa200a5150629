#!/usr/bin/env python3
"""dupes-score.py - turn `tidewell dupes --json` output into the scorers' formats.

Usage:  dupes-score.py files JSON OUT   duplicate groups, fdupes style (one path a
                                        line, blank line between groups)
        dupes-score.py images JSON OUT  similar groups, one group a line

Folder and package groups stand for the files inside them (their own file groups
are left out of the output because the duplicated folders cover them), so for
scoring they are expanded back into file groups by content and merged with the
reported file groups.
"""
import hashlib, json, os, sys

def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return (os.lstat(path).st_size, h.hexdigest())

def files_under(folder):
    for base, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path

def members(group):
    # A group is a list of items, or an object whose "items" are the list.
    return group["items"] if isinstance(group, dict) else group

def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("files", "images"):
        print(__doc__); sys.exit(2)
    mode, source, out = sys.argv[1:]
    data = json.load(open(source, encoding="utf-8"))
    with open(out, "w", encoding="utf-8", errors="surrogateescape") as fh:
        if mode == "images":
            for group in data["similar"]:
                fh.write(" ".join(m["path"] for m in members(group)) + "\n")
            return
        merged = {}
        for group in data["duplicates"]:
            paths = [m["path"] for m in members(group)]
            if all(os.path.isdir(p) for p in paths):
                for folder in paths:
                    for path in files_under(folder):
                        merged.setdefault(digest(path), set()).add(path)
            else:
                merged.setdefault(digest(paths[0]), set()).update(paths)
        for key, paths in sorted(merged.items()):
            if len(paths) > 1 and key[0] > 0:
                fh.write("\n".join(sorted(paths)) + "\n\n")

main()
