"""A deterministic tree laid out like a Debian desktop, for tests, `make run` and the
benchmarks (scripts/make-sample-volume.py --linux builds it).

    /etc/os-release, /etc/audacity/...        a removed package's kept configuration
    /usr/share/applications/                  Debian packages' desktop entries (one an
                                              absolute link inside the tree, one hidden
                                              from menus, one whose TryExec is missing)
    /var/lib/dpkg/{status,info/*.list}        installed packages, one removed with its
                                              configuration kept (config-files)
    /var/log/apt/history.log{,.1.gz}          what apt removed and purged
    /var/lib/flatpak/{app,runtime,exports}    a system flatpak and its runtime
    /var/lib/snapd/{snaps,desktop}, /snap     a snap with two revisions, a base snap
    /home/sam/                                the user's home: a user flatpak, an
                                              AppImage, the data of the installed
                                              applications and of removed ones, the
                                              desktop's shared folders, documents

known_linux_contents() says what a scan must find. With `extra_packages`, that many
more packages (a tenth of them with a desktop entry, each listing about a hundred
files, as packages of a desktop do) fill the database, for the benchmarks:

    scripts/linux_sample_tree.py OUTDIR EXTRA_PACKAGES   (nothing is done when OUTDIR exists)
"""

import gzip
import os
import random

USER = "sam"
BASE_TIME = 1_700_000_000
ARCH = "amd64"

# Installed Debian packages: name, installed size (KiB), depends, desktop entries
# (id, Name, Exec, extra keys), other files, conffiles.
PACKAGES = [
    ("libc6", 12900, "", [], ["/usr/lib/x86_64-linux-gnu/libc.so.6"], [], {"Essential": "yes", "Priority": "required"}),
    ("openssh-client", 4210, "libc6", [], ["/usr/bin/ssh", "/usr/bin/scp"], ["/etc/ssh/ssh_config"], {}),
    ("fontconfig-config", 400, "", [], ["/etc/fonts/fonts.conf"], [], {}),
    ("libgimp2.0", 21840, "libc6", [], ["/usr/lib/x86_64-linux-gnu/libgimp-2.0.so.0"], [], {}),
    ("gimp", 19750, "libgimp2.0 (>= 2.10), libc6",
     [("gimp", "GNU Image Manipulation Program", "gimp-2.10 %U", {"StartupWMClass": "gimp-2.10", "TryExec": "gimp-2.10"})],
     ["/usr/bin/gimp-2.10", "/usr/bin/gimp", "/usr/share/gimp/2.0/tips.xml"], ["/etc/gimp/2.0/gimprc"], {}),
    ("inkscape", 86100, "libc6",
     [("org.inkscape.Inkscape", "Inkscape", "inkscape %F", {"StartupWMClass": "org.inkscape.Inkscape"})],
     ["/usr/bin/inkscape"], [], {}),
    ("vlc", 340, "libc6",
     [("vlc", "VLC media player", "/usr/bin/vlc --started-from-file %U", {"StartupWMClass": "vlc"})],
     ["/usr/bin/vlc", "/usr/share/vlc/vlc.desktop"], [], {}),
    ("libreoffice-core", 118000, "libc6", [], ["/usr/lib/libreoffice/program/soffice.bin"], [], {}),
    ("libreoffice-writer", 31500, "libreoffice-core",
     [("libreoffice-writer", "LibreOffice Writer", "libreoffice --writer %U", {"StartupWMClass": "libreoffice-writer"})],
     ["/usr/bin/libreoffice"], [], {}),
    ("libreoffice-calc", 27300, "libreoffice-core",
     [("libreoffice-calc", "LibreOffice Calc", "libreoffice --calc %U", {"StartupWMClass": "libreoffice-calc"})],
     [], [], {}),
    ("transmission-gtk", 2900, "libc6",
     [("transmission-gtk", "Transmission", "transmission-gtk %U", {})],
     ["/usr/bin/transmission-gtk"], [], {}),
    ("gnome-calculator", 8400, "libc6",
     [("org.gnome.Calculator", "Calculator", "gnome-calculator", {"DBusActivatable": "true"})],
     ["/usr/bin/gnome-calculator"], [], {}),
    ("desktop-base-apps", 20, "gnome-calculator, xterm | x-terminal-emulator", [], [], [], {}),
    ("xterm", 1400, "libc6",
     [("xterm", "XTerm", "xterm", {}), ("uxterm", "UXTerm", "uxterm", {})],
     ["/usr/bin/xterm", "/usr/bin/uxterm"], [], {}),
    ("gnome-control-center", 9000, "libc6",
     [("gnome-network-panel", "Network", "gnome-control-center network", {"NoDisplay": "true"})],
     ["/usr/bin/gnome-control-center"], [], {}),
    ("syncthing", 30000, "libc6", [], ["/usr/bin/syncthing"], [], {}),
    ("flatpak", 6000, "libc6", [], ["/usr/bin/flatpak"], [], {}),
    ("snapd", 90000, "libc6", [], ["/usr/bin/snap"], [], {}),
]

# Removed with their configuration kept: name, conffiles.
CONFIG_FILES = [("audacity", ["/etc/audacity/audacity.conf"])]

# What apt's history says it removed or purged (hexchat: purged, so no record is left).
HISTORY_REMOVED = ["hexchat", "ssh", "fontconfig", "transmission", "inkscape"]
HISTORY_OLD_REMOVED = ["audacity"]
HISTORY_PURGED = ["hexchat"]

SYSTEM_FLATPAK = ("org.kde.krita", "Krita", "krita", "5f2b0d1c9e4a")
USER_FLATPAK = ("md.obsidian.Obsidian", "Obsidian", "obsidian.sh", "a7c3e90b1d52")
SNAP = ("chromium", "Chromium", ["2768", "2805"])

# What a scan finds; paths inside the tree.
def known_linux_contents():
    home = f"home/{USER}"
    return {
        "home": f"/{home}",
        "applications": {
            "gimp": "dpkg", "org.inkscape.Inkscape": "dpkg", "vlc": "dpkg", "libreoffice-calc": "dpkg",
            "libreoffice-writer": "dpkg", "transmission-gtk": "dpkg", "org.gnome.Calculator": "dpkg", "xterm": "dpkg",
            "org.kde.krita": "flatpak", "md.obsidian.Obsidian": "flatpak", "chromium": "snap",
            "appimagekit_joplin": "appimage", "my-backup": "none",
        },
        # Leftovers, most certain first, with their files.
        "leftovers": [
            ("com.spotify.Client", [f"{home}/.var/app/com.spotify.Client"]),
            ("telegram-desktop", [f"{home}/snap/telegram-desktop"]),
            # The conffile goes with its folder, listed once.
            ("audacity", ["etc/audacity", f"{home}/.audacity-data", f"{home}/.config/audacity"]),
            ("hexchat", [f"{home}/.config/autostart/hexchat.desktop", f"{home}/.config/hexchat"]),
            ("appimagekit_oldtool", [f"{home}/.local/share/applications/appimagekit_oldtool.desktop"]),
        ],
        # Never offered, nor anything in them or holding them.
        "neverOffered": [f"{home}/{path}" for path in (
            ".ssh", ".gnupg", ".config/fontconfig", ".cache/fontconfig", ".config/transmission", ".config/gtk-3.0",
            ".config/dconf", ".local/share/keyrings", "Documents", ".var/app/org.kde.krita", ".var/app/org.example.Escape",
            "snap/chromium", ".config/GIMP", ".config/inkscape", ".bashrc")],
        # The desktop's shared folders: what removed applications left in them may go, the
        # folders themselves never.
        "sharedFolders": [f"{home}/{path}" for path in (
            ".local/share/applications", ".config/autostart", ".config", ".local/share", ".cache", ".var/app", "snap")],
    }


class Tree:
    def __init__(self, root, seed):
        self.root = root
        self.random = random.Random(seed)

    def path(self, relative):
        return os.path.join(self.root, relative.lstrip("/"))

    def file(self, relative, content=None, size=None, mode=0o644):
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if content is None:
            size = size if size is not None else self.random.randint(256, 8 * 1024)
            content = self.random.getrandbits(8 * size).to_bytes(size, "little") if size else b""
        if isinstance(content, str):
            content = content.encode()
        with open(full, "wb") as f:
            f.write(content)
        os.chmod(full, mode)
        os.utime(full, (BASE_TIME, BASE_TIME))
        return full

    def folder(self, relative):
        os.makedirs(self.path(relative), exist_ok=True)

    def symlink(self, target, relative):
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.symlink(target, full)


def desktop_entry(name, exec_line, extra=None, comment=None):
    lines = ["[Desktop Entry]", "Type=Application", f"Name={name}", f"Exec={exec_line}", "Icon=application-default"]
    if comment:
        lines.append(f"Comment={comment}")
    for key, value in (extra or {}).items():
        lines.append(f"{key}={value}")
    return "\n".join(lines) + "\n"


def stanza(name, state, size, depends="", conffiles=(), extra=None):
    lines = [f"Package: {name}", f"Status: {state}", f"Priority: {(extra or {}).get('Priority', 'optional')}",
             "Section: misc", f"Installed-Size: {size}", "Maintainer: Debian Maintainers <debian@example.org>",
             f"Architecture: {ARCH}", "Version: 1.0-1"]
    if (extra or {}).get("Essential"):
        lines.append("Essential: yes")
    if depends:
        lines.append(f"Depends: {depends}")
    if conffiles:
        lines.append("Conffiles:")
        lines.extend(f" {path} 0123456789abcdef0123456789abcdef" for path in conffiles)
    lines.append(f"Description: {name}")
    lines.append(" A package of the sample tree.")
    return "\n".join(lines) + "\n"


def packages(tree, extra_packages):
    status = []
    for name, size, depends, entries, files, conffiles, extra in PACKAGES:
        listed = set()
        for path in files:
            if path == "/usr/share/vlc/vlc.desktop":
                continue
            tree.file(path, size=tree.random.randint(1, 64) * 1024, mode=0o755 if "/bin/" in path else 0o644)
        for path in conffiles:
            tree.file(path, content=f"# {name} configuration\n")
        for ident, title, exec_line, keys in entries:
            text = desktop_entry(title, exec_line, keys)
            if ident == "vlc":
                # The package's entry is an absolute link to its own copy: read inside the tree.
                tree.file("/usr/share/vlc/vlc.desktop", text)
                tree.symlink("/usr/share/vlc/vlc.desktop", "/usr/share/applications/vlc.desktop")
            else:
                tree.file(f"/usr/share/applications/{ident}.desktop", text)
            listed.add(f"/usr/share/applications/{ident}.desktop")
        listed.update(files)
        listed.update(conffiles)
        folders = set()
        for path in listed:
            parent = os.path.dirname(path)
            while parent not in ("/", ""):
                folders.add(parent)
                parent = os.path.dirname(parent)
        lines = ["/."] + sorted(folders) + sorted(listed)
        tree.file(f"/var/lib/dpkg/info/{name}.list", "\n".join(lines) + "\n")
        status.append(stanza(name, "install ok installed", size, depends, conffiles, extra))
    for name, conffiles in CONFIG_FILES:
        for path in conffiles:
            tree.file(path, content=f"# {name} configuration\n")
        folders = sorted({os.path.dirname(p) for p in conffiles})
        tree.file(f"/var/lib/dpkg/info/{name}.list", "\n".join(["/.", "/etc"] + folders + conffiles) + "\n")
        status.append(stanza(name, "deinstall ok config-files", 9800, "", conffiles))
    # An entry no package owns, whose TryExec program is missing: not an application.
    tree.file("/usr/share/applications/missing-tool.desktop",
              desktop_entry("Missing Tool", "missing-tool", {"TryExec": "missing-tool"}))
    for i in range(extra_packages):
        name = f"bench-package-{i:04d}"
        # Listed, not laid out: the lists are what a real database holds this much of.
        files = [f"/usr/share/doc/{name}/copyright", f"/usr/lib/{name}/lib{name}.so.1"] + \
            [f"/usr/share/{name}/resources/item-{j:02d}.dat" for j in range(90)]
        if i % 10 == 0:
            program = f"/usr/bin/{name}"
            files.append(program)
            tree.file(program, content=b"#!/bin/sh\n", mode=0o755)
            entry = f"/usr/share/applications/org.example.Bench{i:04d}.desktop"
            tree.file(entry, desktop_entry(f"Bench {i}", f"{name} %U", {"StartupWMClass": name}))
            files.append(entry)
        folders = sorted({os.path.dirname(p) for p in files})
        tree.file(f"/var/lib/dpkg/info/{name}.list", "\n".join(["/."] + folders + files) + "\n")
        status.append(stanza(name, "install ok installed", 100 + i, "libc6"))
    tree.file("/var/lib/dpkg/status", "\n".join(status))


def apt_history(tree):
    def block(date, command, key, names):
        entries = ", ".join(f"{name}:{ARCH} (1.0-1)" for name in names)
        return f"\nStart-Date: {date}\nCommandline: {command}\n{key}: {entries}\nEnd-Date: {date}\n"
    text = block("2023-10-02  10:00:00", "apt remove " + " ".join(HISTORY_REMOVED), "Remove", HISTORY_REMOVED)
    text += block("2023-10-03  09:00:00", "apt purge hexchat", "Purge", HISTORY_PURGED)
    text += block("2023-10-04  09:00:00", "apt install inkscape", "Install", ["inkscape"])
    tree.file("/var/log/apt/history.log", text)
    old = block("2023-08-01  08:00:00", "apt remove audacity", "Remove", HISTORY_OLD_REMOVED)
    full = tree.path("/var/log/apt/history.log.1.gz")
    with gzip.GzipFile(full, "wb", mtime=BASE_TIME) as f:
        f.write(old.encode())


def flatpak(tree, installation, app, user):
    ident, title, command, commit = app
    base = f"{installation}/app/{ident}"
    deploy = f"{base}/x86_64/stable/{commit}"
    tree.file(f"{deploy}/metadata", f"[Application]\nname={ident}\nruntime=org.freedesktop.Platform/x86_64/23.08\n")
    tree.file(f"{deploy}/files/bin/{command}", size=tree.random.randint(200, 600) * 1024, mode=0o755)
    tree.file(f"{deploy}/files/share/{ident}/data.bin", size=tree.random.randint(100, 300) * 1024)
    exported = f"{deploy}/export/share/applications/{ident}.desktop"
    tree.file(exported, desktop_entry(title, f"/usr/bin/flatpak run --branch=stable --arch=x86_64 --command={command} "
                                             f"{ident} @@u %U @@", {"X-Flatpak": ident, "StartupWMClass": title}))
    tree.symlink(commit, f"{base}/x86_64/stable/active")
    tree.symlink("x86_64/stable", f"{base}/current")
    tree.symlink(f"../../../app/{ident}/current/active/export/share/applications/{ident}.desktop",
                 f"{installation}/exports/share/applications/{ident}.desktop")


def snaps(tree):
    name, title, revisions = SNAP
    for revision in revisions:
        tree.file(f"/var/lib/snapd/snaps/{name}_{revision}.snap", size=tree.random.randint(300, 900) * 1024)
        tree.folder(f"/snap/{name}/{revision}")
    tree.symlink(revisions[-1], f"/snap/{name}/current")
    tree.file("/var/lib/snapd/snaps/core22_1033.snap", size=512 * 1024)
    tree.symlink("/usr/bin/snap", f"/snap/bin/{name}")
    tree.file(f"/var/lib/snapd/desktop/applications/{name}_{name}.desktop",
              desktop_entry(title, f"env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/{name}_{name}.desktop "
                                   f"/snap/bin/{name} %U", {"X-SnapInstanceName": name, "StartupWMClass": "chromium"}))


def home_folder(tree):
    home = f"/home/{USER}"
    h = lambda rel: f"{home}/{rel}"  # noqa: E731
    # Installed applications' data.
    for rel in (".config/GIMP/2.10/gimprc", ".cache/gimp/2.10/thumb.png", ".config/inkscape/preferences.xml",
                ".config/vlc/vlcrc", ".local/share/vlc/ml.xspf", ".cache/vlc/art.jpg",
                ".config/libreoffice/4/user/registrymodifications.xcu", ".config/transmission/settings.json",
                ".var/app/org.kde.krita/config/kritarc", ".var/app/md.obsidian.Obsidian/config/obsidian.json",
                "snap/chromium/common/chromium/Default/Preferences", ".config/Joplin/settings.json"):
        tree.file(h(rel))
    tree.file(h(".config/autostart/transmission-gtk.desktop"), desktop_entry("Transmission", "transmission-gtk -m"))
    # The user's own flatpak installation.
    flatpak(tree, h(".local/share/flatpak"), USER_FLATPAK, True)
    # An AppImage with the entry its integration wrote, and an entry whose AppImage is gone.
    tree.file(h("Applications/Joplin-2.13.AppImage"), size=700 * 1024, mode=0o755)
    tree.file(h(".local/share/applications/appimagekit_joplin.desktop"),
              desktop_entry("Joplin", f"{home}/Applications/Joplin-2.13.AppImage %U",
                            {"X-AppImage-Name": "Joplin", "StartupWMClass": "Joplin"}))
    tree.file(h(".local/share/applications/appimagekit_oldtool.desktop"),
              desktop_entry("Old Tool", f"{home}/Applications/OldTool-1.0.AppImage %U", {"X-AppImage-Name": "OldTool"}))
    # A script of the user's own, with an entry: an application no manager installed.
    tree.file(h("bin/my-backup"), content="#!/bin/sh\n", mode=0o755)
    tree.file(h(".local/share/applications/my-backup.desktop"), desktop_entry("My Backup", f"{home}/bin/my-backup"))
    # The user hides one of xterm's two entries.
    tree.file(h(".local/share/applications/uxterm.desktop"), "[Desktop Entry]\nType=Application\nName=UXTerm\nHidden=true\n")
    # Removed applications' data.
    for rel in (".var/app/com.spotify.Client/config/spotify/prefs", "snap/telegram-desktop/common/tdata/settings",
                ".config/audacity/audacity.cfg", ".audacity-data/AutoSave/a.aup3", ".config/hexchat/hexchat.conf"):
        tree.file(h(rel))
    tree.file(h(".config/autostart/hexchat.desktop"), desktop_entry("HexChat", "hexchat --minimize=2"))
    # A link in the flatpak data folder that leads out of the home: never a leftover.
    tree.symlink("/etc", h(".var/app/org.example.Escape"))
    # The desktop's shared folders and the person's keys, named after removed packages too.
    for rel in (".config/fontconfig/fonts.conf", ".cache/fontconfig/cache-7", ".config/gtk-3.0/settings.ini",
                ".config/dconf/user", ".config/pulse/cookie", ".local/share/keyrings/login.keyring",
                ".local/share/mime/packages/user.xml", ".local/share/icons/hicolor/index.theme",
                ".local/share/recently-used.xbel", ".cache/thumbnails/normal/a.png", ".ssh/id_ed25519",
                ".ssh/known_hosts", ".gnupg/pubring.kbx", ".bashrc", ".profile"):
        tree.file(h(rel))
    tree.file(h(".config/user-dirs.dirs"),
              'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n'
              'XDG_MUSIC_DIR="$HOME/Music"\nXDG_PICTURES_DIR="$HOME/Pictures"\nXDG_VIDEOS_DIR="$HOME/Videos"\n')
    # Documents, one folder named after a removed package.
    for rel in ("Documents/report.odt", "Documents/hexchat/logs.txt", "Pictures/holiday.jpg", "Desktop/notes.txt",
                "Downloads/chromium-setup.deb"):
        tree.file(h(rel))


def build_linux(root, seed=1, extra_packages=0):
    tree = Tree(root, seed)
    tree.file("/etc/os-release", 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\nID=debian\n')
    packages(tree, extra_packages)
    apt_history(tree)
    tree.file("/var/lib/flatpak/runtime/org.freedesktop.Platform/x86_64/23.08/6d1a0e/metadata", "[Runtime]\n")
    tree.symlink("6d1a0e", "/var/lib/flatpak/runtime/org.freedesktop.Platform/x86_64/23.08/active")
    flatpak(tree, "/var/lib/flatpak", SYSTEM_FLATPAK, False)
    snaps(tree)
    home_folder(tree)
    return tree


if __name__ == "__main__":
    import sys
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    if not os.path.exists(sys.argv[1]):
        partial = sys.argv[1] + ".partial"
        if os.path.exists(partial):
            import shutil
            shutil.rmtree(partial)
        build_linux(partial, 1, int(sys.argv[2]))
        os.rename(partial, sys.argv[1])
