#!/usr/bin/env python3
"""usage-truth.py - the disk-usage total of a folder, computed from stat data alone.

Usage:  bench/usage-truth.py DIR
Prints the allocated bytes of every object below DIR that is not a folder, on DIR's
device only, each (device, inode) once; a folder of 65,536 entries or more counts
32 bytes per entry instead of its contents; a symbolic link whose blocks exceed
10,000,000 bytes counts nothing. That is `du -sB1 -x DIR` minus the folders' own
blocks, with the big-folder estimate in place of its contents.
"""
import os, stat, sys

def total(root):
    device = os.lstat(root).st_dev
    seen, result, stack = set(), 0, [root]
    while stack:
        folder = stack.pop()
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        if len(names) >= 65536:
            result += (len(names) & 0x7FFFFFF) * 32
            continue
        for name in names:
            path = os.path.join(folder, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            if st.st_dev != device or st.st_ino in seen:
                continue
            seen.add(st.st_ino)
            if stat.S_ISDIR(st.st_mode):
                stack.append(path)
                continue
            size = st.st_blocks * 512
            if stat.S_ISLNK(st.st_mode) and size > 10_000_000:
                size = 0
            result += size
    return result

if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    print(total(os.fsencode(sys.argv[1])))
