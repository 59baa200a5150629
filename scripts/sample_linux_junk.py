#!/usr/bin/env python3
"""Lays out the junk of a Linux system and home, deterministically, and prints what a
junk scan must find in it.

    scripts/sample_linux_junk.py OUTDIR [--entries N] [--seed S]
    scripts/sample_linux_junk.py --contents       the truth, as JSON

OUTDIR becomes a small Linux tree (etc/os-release, etc/machine-id, var/lib/dpkg) with
the user "alex" at home/alex; point the CLI at it with
`--root OUTDIR --home OUTDIR/home/alex`. Other generators may call lay_out_junk() on
a tree of their own. With --entries N the home gets filler caches, thumbnails and
documents until it holds about N entries (for the speed comparison with find).

What is laid out, by category (each with what must stay beside it):

  user caches        ~/.cache/<name> by name, flatpak caches ~/.var/app/<id>/cache;
                     the desktop's own caches (fontconfig, shader caches, Tracker's
                     index, ...) stay
  browser caches     Firefox (native and snap), Chrome, Chromium, Brave; every
                     profile's history, cookies, passwords and bookmarks stay
  thumbnails         thumbnails of deleted pictures; those of existing pictures stay
  package caches     apt's archives and binary caches; its lock and partial/ stay, as
                     do debconf's database and services' private caches; a disabled
                     snap revision (the current one stays); flatpak runtimes no
                     application uses (the used runtime and its extension stay)
  developer caches   pip, npm, yarn, cargo, go, gradle, maven
  logs               rotated logs; live logs stay; the journal's archived files without
                     entries (vacuum removes them; the folder and active files stay)
  crash reports      apport's reports and systemd-coredump's core files
  Trash              the home's freedesktop Trash
"""

import json
import os
import random
import shutil
import struct
import sys
import zlib

USER = "alex"
HOME = f"home/{USER}"
MACHINE_ID = "4c1f0b6a2d8e4f5a9b3c7d1e6f2a8b45"
BASE_TIME = 1_700_000_000
MARKER = ".tidewell-sample-linux"


class Tree:
    def __init__(self, root, seed):
        self.root = root
        self.random = random.Random(seed)
        self.entries = 0

    def path(self, relative):
        return os.path.join(self.root, relative.lstrip("/"))

    def _parent(self, full):
        parent = os.path.dirname(full)
        if not os.path.isdir(parent):
            os.makedirs(parent)

    def file(self, relative, size=None, content=None, age_days=30, mode=0o644):
        full = self.path(relative)
        self._parent(full)
        if content is None:
            n = size if size is not None else self.random.randint(256, 8 * 1024)
            content = self.random.getrandbits(8 * n).to_bytes(n, "little") if n else b""
        if isinstance(content, str):
            content = content.encode()
        with open(full, "wb") as f:
            f.write(content)
        os.chmod(full, mode)
        t = BASE_TIME - age_days * 86400
        os.utime(full, (t, t))
        self.entries += 1
        return full

    def sparse(self, relative, size):
        full = self.path(relative)
        self._parent(full)
        with open(full, "wb") as f:
            f.write(b"\x7fELF" + bytes(4092))
            f.truncate(size)
        self.entries += 1
        return full

    def folder(self, relative, mode=0o755):
        full = self.path(relative)
        os.makedirs(full, exist_ok=True)
        os.chmod(full, mode)
        return full

    def link(self, target, relative):
        full = self.path(relative)
        self._parent(full)
        os.symlink(target, full)
        self.entries += 1


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def thumbnail_png(uri, size=128):
    """A small valid PNG carrying Thumb::URI, as thumbnailers write them."""
    header = struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"".join(b"\x00" + bytes([size % 256, 80, 160]) * 8 for _ in range(8)))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"tEXt", b"Thumb::URI\x00" + uri.encode())
            + png_chunk(b"tEXt", b"Thumb::MTime\x00" + str(BASE_TIME).encode())
            + png_chunk(b"IDAT", pixels) + png_chunk(b"IEND", b""))


def thumbnail_name(uri):
    import hashlib
    return hashlib.md5(uri.encode()).hexdigest() + ".png"


def journal_file(entries):
    """A journal file's header: signature, and the entry count where the format keeps it."""
    header = bytearray(4096)
    header[0:8] = b"LPKSHHRH"
    header[152:160] = struct.pack("<Q", entries)
    return bytes(header)


# ---------------------------------------------------------------------------------
# What is laid out; every path here is relative to the tree's root.

def truth():
    """The junk a scan must report, by category, what --clean must leave, and the
    items that go only through a command (never run under --root)."""
    h = HOME
    journal = f"var/log/journal/{MACHINE_ID}"
    return {
        "home": f"/{h}",
        "junk": {
            "appJunk": {},
            "identifierJunk": {
                "vlc": [f"{h}/.cache/vlc"],
                "gnome-software": [f"{h}/.cache/gnome-software"],
                "yelp": [f"{h}/.cache/yelp"],
                "org.gimp.GIMP": [f"{h}/.var/app/org.gimp.GIMP/cache/gegl-0.4"],
                "com.spotify.Client": [f"{h}/.var/app/com.spotify.Client/cache/spotify"],
            },
            "internetCaches": {
                "firefox": [f"{h}/.cache/mozilla/firefox/k3x9.default-esr/cache2",
                            f"{h}/.cache/mozilla/firefox/k3x9.default-esr/startupCache",
                            f"{h}/snap/firefox/common/.cache/mozilla/firefox/p7q2.default/cache2"],
                "google-chrome": [f"{h}/.config/google-chrome/Default/GPUCache",
                                  f"{h}/.config/google-chrome/GrShaderCache",
                                  f"{h}/.cache/google-chrome/Default/Cache",
                                  f"{h}/.cache/google-chrome/Default/Code Cache"],
                "chromium": [f"{h}/.cache/chromium/Default/Cache"],
                "brave": [f"{h}/.cache/BraveSoftware/Brave-Browser/Default/Cache"],
            },
            "thumbnails": [f"{h}/.cache/thumbnails/normal/{thumbnail_name(uri)}" for uri in GONE_THUMBNAILS[:2]]
            + [f"{h}/.cache/thumbnails/large/{thumbnail_name(GONE_THUMBNAILS[2])}",
               f"{h}/.cache/thumbnails/fail/gnome-thumbnail-factory/{thumbnail_name(GONE_THUMBNAILS[3])}"],
            "packageCaches": [f"var/cache/apt/archives/{name}" for name in APT_ARCHIVES]
            + ["var/cache/apt/pkgcache.bin", "var/cache/apt/srcpkgcache.bin", "var/lib/snapd/snaps/firefox_3026.snap"]
            + [f"var/lib/flatpak/runtime/{ref}" for ref in UNUSED_RUNTIMES],
            "developerCaches": [f"{h}/.cache/pip", f"{h}/.npm/_cacache", f"{h}/.cache/yarn",
                                f"{h}/.cargo/registry/cache", f"{h}/.cargo/registry/src", f"{h}/.cache/go-build",
                                f"{h}/.gradle/caches", f"{h}/.m2/repository"],
            "systemLogs": ["var/log/syslog.1", "var/log/syslog.2.gz", "var/log/auth.log.1", "var/log/kern.log.3.gz",
                           "var/log/dpkg.log.1", "var/log/Xorg.0.log.old", "var/log/apt/history.log.1.gz",
                           "var/log/apt/term.log.2.gz", "var/log/cups/access_log.1", journal],
            "crashReports": ["var/crash/_usr_bin_gedit.1000.crash",
                             "var/lib/systemd/coredump/core.gedit.1000.b5e1c0de.4242.1700000000000000.zst"],
            "trash": [f"{h}/.local/share/Trash/files/old-report.pdf", f"{h}/.local/share/Trash/files/old-project"],
        },
        # Removed by an outside command, which does not run under --root.
        "commands": {
            journal: ["journalctl", f"--directory=/{journal}", "--vacuum-size=100M"],
            "var/lib/snapd/snaps/firefox_3026.snap": ["snap", "remove", "--revision=3026", "firefox"],
            **{f"var/lib/flatpak/runtime/{ref}": ["flatpak", "uninstall", "--system", "--noninteractive",
                                                  f"runtime/{ref}"] for ref in UNUSED_RUNTIMES},
        },
        # What --clean (every category but developer caches) must leave in place.
        "kept": KEPT,
        # Files of 100 MB or more in the home (sparse), dot-folders included.
        "largeFiles": [f"{h}/.rustup/toolchains/stable-x86_64-unknown-linux-gnu/lib/librustc_driver.so",
                       f"{h}/.local/share/Steam/steamapps/common/Game/game.pak",
                       f"{h}/Videos/holiday.mkv"],
    }


UNUSED_RUNTIMES = ["org.gnome.Platform/x86_64/44", "org.gnome.Platform.Locale/x86_64/44"]
APT_ARCHIVES = ["vim_9.0.1378-2_amd64.deb", "git_2.39.2-1.1_amd64.deb", "libssl3_3.0.11-1~deb12u2_amd64.deb",
                "firefox-esr_115.5.0esr-1~deb12u1_amd64.deb", "python3.11_3.11.2-6_amd64.deb"]
LIVE_PICTURES = [f"{HOME}/Pictures/beach.jpg", f"{HOME}/Pictures/family photo.png"]
GONE_THUMBNAILS = [f"file:///{HOME}/Pictures/deleted-1.jpg", f"file:///{HOME}/Downloads/old%20scan.pdf",
                   f"file:///{HOME}/Pictures/deleted-2.png", f"file:///{HOME}/Downloads/broken.svg"]

KEPT = [
    # The system's own state beside its caches and logs.
    "var/cache/apt/archives/lock", "var/cache/apt/archives/partial/half-downloaded.deb",
    "var/cache/debconf/config.dat", "var/cache/debconf/passwords.dat", "var/cache/debconf/templates.dat",
    "var/cache/private/systemd-resolved/state", "var/cache/man/index.db", "var/cache/fontconfig/cache.cache-8",
    "var/cache/ldconfig/aux-cache",
    "var/log/syslog", "var/log/auth.log", "var/log/dpkg.log", "var/log/Xorg.0.log", "var/log/apt/history.log",
    "var/log/apt/eipp.log.xz", "var/log/samba/log.192.168.1.5", "var/log/private/svc/svc.log.1",
    f"var/log/journal/{MACHINE_ID}/system.journal", f"var/log/journal/{MACHINE_ID}/user-1000.journal",
    f"var/log/journal/{MACHINE_ID}/system@{'b' * 32}-0000000000000003-0005e0a1b2c3d4e5.journal",
    "var/crash/.lock",
    # Packages in use: the current snap revision, the runtimes an application uses.
    "var/lib/snapd/snaps/firefox_3068.snap", "snap/firefox/current",
    "var/lib/flatpak/app/org.gimp.GIMP/x86_64/stable/active",
    "var/lib/flatpak/runtime/org.gnome.Platform/x86_64/45/active",
    "var/lib/flatpak/runtime/org.gnome.Platform.Locale/x86_64/45/active",
    "var/lib/flatpak/runtime/org.freedesktop.Platform.GL.default/x86_64/23.08/active",
    # The home: the person's own files, browser profiles, the desktop's caches.
    f"{HOME}/Documents/thesis.odt", f"{HOME}/.ssh/id_ed25519", *LIVE_PICTURES,
    f"{HOME}/.mozilla/firefox/k3x9.default-esr/places.sqlite",
    f"{HOME}/.mozilla/firefox/k3x9.default-esr/cookies.sqlite",
    f"{HOME}/.mozilla/firefox/k3x9.default-esr/logins.json",
    f"{HOME}/.mozilla/firefox/k3x9.default-esr/key4.db",
    f"{HOME}/.config/google-chrome/Default/History", f"{HOME}/.config/google-chrome/Default/Cookies",
    f"{HOME}/.config/google-chrome/Default/Login Data", f"{HOME}/.config/google-chrome/Default/Bookmarks",
    f"{HOME}/.config/google-chrome/Default/Local Storage/leveldb/000003.log",
    f"{HOME}/.config/BraveSoftware/Brave-Browser/Default/History",
    f"{HOME}/.cache/fontconfig/cache.cache-8", f"{HOME}/.cache/mesa_shader_cache/index",
    f"{HOME}/.cache/tracker3/files/meta.db", f"{HOME}/.cache/motd.legal-displayed",
    f"{HOME}/.var/app/org.gimp.GIMP/cache/fontconfig/cache.cache-8",
    f"{HOME}/.var/app/org.gimp.GIMP/config/GIMP/2.10/gimprc",
    *[f"{HOME}/.cache/thumbnails/normal/{thumbnail_name('file:///' + p.replace(' ', '%20'))}" for p in LIVE_PICTURES],
]


def lay_out_junk(tree):
    """The junk and what must stay beside it, in `tree` (a Tree)."""
    h = HOME
    tree.file("etc/os-release", content="PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n")
    tree.file("etc/machine-id", content=MACHINE_ID + "\n")
    tree.file("var/lib/dpkg/status", content="Package: vim\nStatus: install ok installed\nVersion: 2:9.0.1378-2\n\n")

    # apt and the rest of /var/cache.
    tree.file("var/cache/apt/archives/lock", size=0, mode=0o640)
    tree.file("var/cache/apt/archives/partial/half-downloaded.deb", size=4096)
    for name in APT_ARCHIVES:
        tree.file(f"var/cache/apt/archives/{name}", size=tree.random.randint(20, 200) * 1024)
    for name in ("pkgcache.bin", "srcpkgcache.bin"):
        tree.file(f"var/cache/apt/{name}", size=96 * 1024)
    for name in ("config.dat", "passwords.dat", "templates.dat"):
        tree.file(f"var/cache/debconf/{name}", size=8192, mode=0o600 if name == "passwords.dat" else 0o644)
    tree.file("var/cache/private/systemd-resolved/state", size=512)
    tree.folder("var/cache/private", 0o700)
    tree.file("var/cache/man/index.db", size=64 * 1024)
    tree.file("var/cache/fontconfig/cache.cache-8", size=4096)
    tree.file("var/cache/ldconfig/aux-cache", size=4096)

    # Logs: live and rotated, the journal.
    for name in ("syslog", "auth.log", "dpkg.log", "Xorg.0.log", "apt/history.log", "samba/log.192.168.1.5"):
        tree.file(f"var/log/{name}", size=8192, age_days=0)
    tree.file("var/log/apt/eipp.log.xz", size=2048, age_days=0)
    for name in ("syslog.1", "syslog.2.gz", "auth.log.1", "kern.log.3.gz", "dpkg.log.1", "Xorg.0.log.old",
                 "apt/history.log.1.gz", "apt/term.log.2.gz", "cups/access_log.1"):
        tree.file(f"var/log/{name}", size=16 * 1024, age_days=20)
    tree.file("var/log/private/svc/svc.log.1", size=1024)
    tree.folder("var/log/private", 0o700)
    tree.link("../../usr/share/doc/systemd/README.logs", "var/log/README")
    journal = f"var/log/journal/{MACHINE_ID}"
    tree.file(f"{journal}/system.journal", content=journal_file(500), age_days=0)
    tree.file(f"{journal}/user-1000.journal", content=journal_file(80), age_days=0)
    archived = lambda seq, when: f"{journal}/system@{'b' * 32}-{seq:016x}-{when:016x}.journal"  # noqa: E731
    tree.file(archived(1, 0x5e0a0000000001), content=journal_file(0), age_days=60)  # no entries: vacuum removes it
    tree.file(archived(2, 0x5e0a0000000002), content=journal_file(0), age_days=50)
    tree.file(archived(3, 0x5e0a1b2c3d4e5), content=journal_file(1200), age_days=40)
    tree.file(f"{journal}/user-1000@0005e0a000000001-0123456789abcdef.journal~", content=journal_file(0), age_days=45)

    # Crash reports and core dumps.
    tree.file("var/crash/_usr_bin_gedit.1000.crash", size=48 * 1024, mode=0o640)
    tree.file("var/crash/.lock", size=0)
    tree.file("var/lib/systemd/coredump/core.gedit.1000.b5e1c0de.4242.1700000000000000.zst", size=96 * 1024)

    # Snaps: two revisions of firefox, the later one current.
    for revision in ("3026", "3068"):
        tree.file(f"var/lib/snapd/snaps/firefox_{revision}.snap", size=64 * 1024)
    tree.folder("snap/firefox/3068")
    tree.link("3068", "snap/firefox/current")

    # Flatpak: GIMP on GNOME 45 (its locale and the GL driver in use with it), and
    # GNOME 44 with its locale, which no application uses any more.
    def deploy(kind, ref, metadata):
        folder = f"var/lib/flatpak/{kind}/{ref}"
        tree.file(f"{folder}/5f1c3e/metadata", content=metadata)
        tree.file(f"{folder}/5f1c3e/files/lib/payload.so", size=48 * 1024)
        tree.link("5f1c3e", f"{folder}/active")
    deploy("app", "org.gimp.GIMP/x86_64/stable",
           "[Application]\nname=org.gimp.GIMP\nruntime=org.gnome.Platform/x86_64/45\nsdk=org.gnome.Sdk/x86_64/45\n")
    deploy("runtime", "org.gnome.Platform/x86_64/45",
           "[Runtime]\nname=org.gnome.Platform\n\n[Extension org.freedesktop.Platform.GL]\nversions=23.08;23.08-extra\n"
           "\n[Extension org.gnome.Platform.Locale]\ndirectory=share/runtime/locale\n")
    deploy("runtime", "org.gnome.Platform.Locale/x86_64/45",
           "[Runtime]\nname=org.gnome.Platform.Locale\n\n[ExtensionOf]\nref=runtime/org.gnome.Platform/x86_64/45\n")
    deploy("runtime", "org.freedesktop.Platform.GL.default/x86_64/23.08",
           "[Runtime]\nname=org.freedesktop.Platform.GL.default\n")
    deploy("runtime", "org.gnome.Platform/x86_64/44", "[Runtime]\nname=org.gnome.Platform\n")
    deploy("runtime", "org.gnome.Platform.Locale/x86_64/44",
           "[Runtime]\nname=org.gnome.Platform.Locale\n\n[ExtensionOf]\nref=runtime/org.gnome.Platform/x86_64/44\n")

    # The home: the person's own files.
    tree.file(f"{h}/Documents/thesis.odt", size=32 * 1024)
    tree.file(f"{h}/.ssh/id_ed25519", size=411, mode=0o600)
    for picture in LIVE_PICTURES:
        tree.file(picture, size=24 * 1024)
    tree.sparse(f"{h}/Videos/holiday.mkv", 1_400 * 1024**2)
    tree.sparse(f"{h}/.rustup/toolchains/stable-x86_64-unknown-linux-gnu/lib/librustc_driver.so", 140 * 1024**2)
    tree.sparse(f"{h}/.local/share/Steam/steamapps/common/Game/game.pak", 2_100 * 1024**2)

    # User caches, the desktop's own among them.
    tree.file(f"{h}/.cache/vlc/art/artistalbum/cover.jpg", size=40 * 1024)
    tree.file(f"{h}/.cache/gnome-software/appstream/components.xmlb", size=120 * 1024)
    tree.file(f"{h}/.cache/yelp/WebKitCache/Version 16/salt", size=8)
    tree.file(f"{h}/.cache/fontconfig/cache.cache-8", size=8192)
    tree.file(f"{h}/.cache/mesa_shader_cache/index", size=8192)
    tree.file(f"{h}/.cache/tracker3/files/meta.db", size=64 * 1024)
    tree.file(f"{h}/.cache/motd.legal-displayed", size=0)
    tree.file(f"{h}/.var/app/org.gimp.GIMP/cache/gegl-0.4/swap/x", size=32 * 1024)
    tree.file(f"{h}/.var/app/org.gimp.GIMP/cache/fontconfig/cache.cache-8", size=4096)
    tree.file(f"{h}/.var/app/org.gimp.GIMP/config/GIMP/2.10/gimprc", size=2048)
    tree.file(f"{h}/.var/app/com.spotify.Client/cache/spotify/Data/ab/cd.file", size=96 * 1024)

    # Browsers: profiles with their own data, and their caches.
    ff = f"{h}/.mozilla/firefox/k3x9.default-esr"
    tree.file(f"{h}/.mozilla/firefox/profiles.ini", content="[Profile0]\nName=default-esr\nPath=k3x9.default-esr\n")
    for name in ("places.sqlite", "cookies.sqlite", "logins.json", "key4.db"):
        tree.file(f"{ff}/{name}", size=16 * 1024)
    tree.file(f"{h}/.cache/mozilla/firefox/k3x9.default-esr/cache2/entries/0A1B2C", size=48 * 1024)
    tree.file(f"{h}/.cache/mozilla/firefox/k3x9.default-esr/startupCache/startupCache.8.little", size=16 * 1024)
    tree.file(f"{h}/snap/firefox/common/.mozilla/firefox/p7q2.default/places.sqlite", size=16 * 1024)
    tree.file(f"{h}/snap/firefox/common/.cache/mozilla/firefox/p7q2.default/cache2/entries/99", size=32 * 1024)
    gc = f"{h}/.config/google-chrome/Default"
    for name in ("Preferences", "History", "Cookies", "Login Data", "Bookmarks"):
        tree.file(f"{gc}/{name}", size=8 * 1024)
    tree.file(f"{gc}/Local Storage/leveldb/000003.log", size=4096)
    tree.file(f"{gc}/GPUCache/data_0", size=8192)
    tree.file(f"{h}/.config/google-chrome/GrShaderCache/data_1", size=8192)
    tree.file(f"{h}/.cache/google-chrome/Default/Cache/Cache_Data/f_000001", size=64 * 1024)
    tree.file(f"{h}/.cache/google-chrome/Default/Code Cache/js/index", size=8192)
    tree.file(f"{h}/.config/chromium/Default/Preferences", size=4096)
    tree.file(f"{h}/.cache/chromium/Default/Cache/Cache_Data/index", size=16 * 1024)
    tree.file(f"{h}/.config/BraveSoftware/Brave-Browser/Default/Preferences", size=4096)
    tree.file(f"{h}/.config/BraveSoftware/Brave-Browser/Default/History", size=8192)
    tree.file(f"{h}/.cache/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data/index", size=16 * 1024)

    # Thumbnails: of pictures that exist, and of files that are gone.
    for picture in LIVE_PICTURES:
        uri = "file:///" + picture.replace(" ", "%20")
        tree.file(f"{h}/.cache/thumbnails/normal/{thumbnail_name(uri)}", content=thumbnail_png(uri))
    folders = ["normal", "normal", "large", "fail/gnome-thumbnail-factory"]
    for folder, uri in zip(folders, GONE_THUMBNAILS):
        tree.file(f"{h}/.cache/thumbnails/{folder}/{thumbnail_name(uri)}", content=thumbnail_png(uri))

    # Developers' tools.
    for path in (".cache/pip/http/a/b/c/0123", ".npm/_cacache/index-v5/00/ab", ".cache/yarn/v6/npm-left-pad/index.js",
                 ".cargo/registry/cache/index.crates.io-6f17d22bba15001f/serde-1.0.193.crate",
                 ".cargo/registry/src/index.crates.io-6f17d22bba15001f/serde-1.0.193/Cargo.toml",
                 ".cache/go-build/0a/0a1b-d", ".gradle/caches/modules-2/files-2.1/x.jar",
                 ".m2/repository/org/example/lib/1.0/lib-1.0.jar"):
        tree.file(f"{h}/{path}", size=24 * 1024)
    tree.file(f"{h}/.cargo/bin/cargo", size=4096, mode=0o755)

    # The Trash.
    trash = f"{h}/.local/share/Trash"
    tree.file(f"{trash}/files/old-report.pdf", size=40 * 1024)
    tree.file(f"{trash}/files/old-project/main.c", size=2048)
    for name in ("old-report.pdf", "old-project"):
        tree.file(f"{trash}/info/{name}.trashinfo",
                  content=f"[Trash Info]\nPath=/{h}/Documents/{name}\nDeletionDate=2023-11-01T10:00:00\n")


def add_filler(tree, entries):
    """Caches, thumbnails and documents until the home holds about `entries` entries:
    the shape of a lived-in home, for timing the scan against find."""
    h = HOME
    n = 0
    while tree.entries < entries:
        n += 1
        bucket = n % 10
        if bucket < 5:
            tree.file(f"{h}/.cache/app{n % 40}/data/{n % 97:02x}/{n}.bin", size=64)
        elif bucket < 7:
            tree.file(f"{h}/Documents/project{n % 30}/src/{n % 50}/file{n}.txt", size=64)
        elif bucket < 8:
            uri = f"file:///{h}/Pictures/gone-{n}.jpg"
            tree.file(f"{h}/.cache/thumbnails/normal/{thumbnail_name(uri)}", content=thumbnail_png(uri))
        elif bucket < 9:
            tree.file(f"{h}/.local/share/app{n % 20}/store/{n % 61}/{n}.dat", size=64)
        else:
            tree.file(f"{h}/.config/tool{n % 25}/{n % 13}/conf{n}.ini", size=32)


def make_tree(out, entries, seed):
    if os.path.exists(os.path.join(out, ".complete")):
        return 0
    if os.path.lexists(out):
        if not os.path.exists(os.path.join(out, MARKER)):
            print(f"{out} exists and is not a sample Linux tree; not touching it", file=sys.stderr)
            return 1
        shutil.rmtree(out)
    partial = out + ".partial"
    if os.path.lexists(partial):
        shutil.rmtree(partial)
    os.makedirs(partial)
    tree = Tree(partial, seed)
    tree.file(MARKER, content=f"seed {seed}\n")
    lay_out_junk(tree)
    add_filler(tree, entries)
    with open(os.path.join(partial, ".complete"), "w") as f:
        f.write(f"seed {seed}\nentries {tree.entries}\n")
    os.rename(partial, out)
    print(f"sample Linux tree: {out} ({tree.entries} files)", file=sys.stderr)
    return 0


def main(argv):
    args = argv[1:]
    if args == ["--contents"]:
        print(json.dumps(truth(), indent=2))
        return 0
    if not args or args[0] in ("-h", "--help"):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    out, entries, seed = os.path.abspath(args[0]), 0, 1
    rest = args[1:]
    while rest:
        if rest[0] == "--entries" and len(rest) > 1:
            entries = int(rest[1])
        elif rest[0] == "--seed" and len(rest) > 1:
            seed = int(rest[1])
        else:
            print(f"unknown argument: {rest[0]}", file=sys.stderr)
            return 2
        rest = rest[2:]
    os.makedirs(os.path.dirname(out), exist_ok=True)
    import fcntl
    with open(out + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return make_tree(out, entries, seed)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
