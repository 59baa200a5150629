#!/usr/bin/env python3
"""Lays out a macOS-like volume for the uninstaller scan benchmark.

Usage: gen-app-volume.py OUT [--apps N] [--files N] [--seed S]

OUT/Applications holds N application bundles (Info.plist, executable, one nested
login-item helper each); OUT/Users/bench/Library holds about --files files spread
over the usual per-application folders (Caches, Application Support, Containers,
Group Containers, Preferences, Logs, Saved Application State, HTTPStorages, WebKit,
Cookies), some of them for applications that are not installed (leftovers).
Deterministic for a given seed. Files are empty: the walk, not the bytes, is measured.
Writes OUT/.complete when done; prints the number of files and folders made.
"""
import argparse
import os
import random

PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>{id}</string>
  <key>CFBundleName</key><string>{name}</string>
  <key>CFBundleExecutable</key><string>{name}</string>
  <key>CFBundleVersion</key><string>1.0</string>
  <key>CFBundlePackageType</key><string>APPL</string>
</dict>
</plist>
"""

PER_APP_FOLDERS = [
    "Caches/{id}", "Application Support/{name}", "Application Support/{id}",
    "Containers/{id}/Data/Library/Caches", "Containers/{id}/Data/Documents",
    "Group Containers/ABCDE12345.{id}", "Logs/{name}", "Saved Application State/{id}.savedState",
    "HTTPStorages/{id}", "WebKit/{id}/WebsiteData",
]


def write(path, text=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def bundle(out, app_id, name):
    contents = os.path.join(out, "Applications", name + ".app", "Contents")
    write(os.path.join(contents, "Info.plist"), PLIST.format(id=app_id, name=name))
    write(os.path.join(contents, "MacOS", name), "#!/bin/sh\n")
    helper = os.path.join(contents, "Library", "LoginItems", name + " Helper.app", "Contents")
    write(os.path.join(helper, "Info.plist"), PLIST.format(id=app_id + ".helper", name=name + " Helper"))
    write(os.path.join(helper, "MacOS", name + " Helper"), "#!/bin/sh\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--apps", type=int, default=500)
    parser.add_argument("--files", type=int, default=200_000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    out = os.path.abspath(args.out)
    if os.path.exists(os.path.join(out, ".complete")):
        print("exists:", out)
        return
    library = os.path.join(out, "Users", "bench", "Library")

    installed = [(f"com.vendor{i % 97}.app{i}", f"App{i}") for i in range(args.apps)]
    removed = [(f"org.gone{i}.tool{i}", f"Gone{i}") for i in range(args.apps // 5)]
    for app_id, name in installed:
        bundle(out, app_id, name)

    owners = installed + removed
    folders = []
    for app_id, name in owners:
        for pattern in PER_APP_FOLDERS:
            folders.append(os.path.join(library, pattern.format(id=app_id, name=name)))
        write(os.path.join(library, "Preferences", app_id + ".plist"))
        write(os.path.join(library, "Cookies", app_id + ".binarycookies"))
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    made = 2 * len(owners)
    while made < args.files:
        folder = rng.choice(folders)
        depth = rng.randint(0, 2)
        sub = "/".join(f"d{rng.randint(0, 9)}" for _ in range(depth))
        path = os.path.join(folder, sub, f"f{made}.dat")
        write(path)
        made += 1
    write(os.path.join(out, ".complete"))
    print(f"{out}: {args.apps} applications, {len(removed)} removed, {made} files")


if __name__ == "__main__":
    main()
