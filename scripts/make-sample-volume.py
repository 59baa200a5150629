#!/usr/bin/env python3
"""Lays out a realistic, deterministic macOS-like volume for tests and `make run`.

    scripts/make-sample-volume.py OUTDIR [SEED]
    scripts/make-sample-volume.py --contents    what a scan must find, as JSON
    scripts/make-sample-volume.py --linux OUTDIR [SEED]
    scripts/make-sample-volume.py --linux --contents

With --linux the tree is laid out like a Debian desktop instead (Debian packages,
flatpaks, snaps, an AppImage, the leftovers of removed ones; see
scripts/linux_sample_tree.py), for `--root OUTDIR` with the home /home/sam.

The same SEED (default 1) gives the same volume, byte for byte and date for date.
When OUTDIR/.complete exists the volume is already there and nothing is done; a
half-built volume (no .complete) is replaced. The volume is built beside OUTDIR and
renamed into place, so OUTDIR is either absent or complete.

Layout (paths inside the volume; point the CLI at it with
`--root OUTDIR --home OUTDIR/Users/alex`):

  /Applications/                 ~45 application bundles (Info.plist, XML or binary;
                                 Contents/MacOS executable; helpers in
                                 Contents/Library/LoginItems, Contents/Frameworks,
                                 XPC services, app extensions, frameworks), one
                                 wrapped mobile app ("Harbor Notes.app"), an alias
                                 (symbolic link) to an app on /Volumes/Work, an app in
                                 a hidden folder (not a regular installation)
  /Volumes/Work/Apps/            two apps on an external volume, one with an alias
  /Library/                      Caches, Logs (+ DiagnosticReports), LaunchAgents,
                                 LaunchDaemons, PrivilegedHelperTools, Application
                                 Support, Preferences
  /private/var/log/              system logs, rotated and compressed logs
  /private/var/folders/zz/zyxvpxvq6csfxvn_n0000000000000/{C,T}
                                 the user's per-user cache and temporary folders
  /private/var/db/tidewell/app-registrations
                                 the application registration record
  /Users/alex/                   the user's home:
    Library/{Caches,Preferences,Application Support,Containers,Group Containers,
             Saved Application State,HTTPStorages,WebKit,Cookies,LaunchAgents,Logs,
             Logs/DiagnosticReports,Application Scripts,Developer}
                                 filled for the installed apps and for the leftovers
                                 of 15 removed apps
    Applications/                a second copy of one app (same identifier), a
                                 Parallels applications folder (not regular)
    Parallels/Windows 11.pvm     a virtual machine (app inside: not regular; sparse disk)
    .Trash/                      trashed files and folders
    Downloads/                   disk images (.dmg, .iso; the big ones sparse)
    Documents/, Desktop/, Backup/ duplicate files and duplicate folders
    Pictures/Similar/            similar images (PNG variants of a few scenes)
    Pictures/Photos Library.photoslibrary
                                 a photo library with a modern-schema database
                                 (database/photos.db + database/Photos.sqlite, model
                                 14000) and its originals
    Movies/, Music/              large files (sparse)

Real data stays well under 200 MB; the big files are sparse.
"""

import fcntl
import json
import os
import plistlib
import random
import shutil
import sqlite3
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import linux_sample_tree  # noqa: E402 - beside this script

USER = "alex"
TEMP_BUCKET = "private/var/folders/zz/zyxvpxvq6csfxvn_n0000000000000"
BASE_TIME = 1_700_000_000  # all dates are offsets from this moment (Nov 2023)
MARKER = ".tidewell-sample-volume"

# ---------------------------------------------------------------------------------
# Installed applications: (folder inside /Applications, bundle name, identifier,
# CFBundleName or None, nested bundles, plist format, library items)
# Nested bundle: (relative folder, bundle name, identifier)
# ---------------------------------------------------------------------------------

ELECTRON = lambda app, ident: [  # noqa: E731 - table helper
    ("Contents/Frameworks", f"{app} Helper.app", f"{ident}.helper"),
    ("Contents/Frameworks", f"{app} Helper (Renderer).app", f"{ident}.helper.renderer"),
    ("Contents/Frameworks", f"{app} Helper (GPU).app", f"{ident}.helper.GPU"),
]

APPS = [
    ("", "Google Chrome.app", "com.google.Chrome", "Chrome", "chromium", "xml"),
    ("", "Firefox.app", "org.mozilla.firefox", "Firefox", "firefox", "xml"),
    ("", "Microsoft Edge.app", "com.microsoft.edgemac", "Microsoft Edge", "chromium", "binary"),
    ("", "Brave Browser.app", "com.brave.Browser", "Brave Browser", "chromium", "xml"),
    ("", "Microsoft Word.app", "com.microsoft.Word", "Microsoft Word", "office", "binary"),
    ("", "Microsoft Excel.app", "com.microsoft.Excel", "Microsoft Excel", "office", "binary"),
    ("", "Microsoft PowerPoint.app", "com.microsoft.Powerpoint", "Microsoft PowerPoint", "office", "binary"),
    ("", "Microsoft Outlook.app", "com.microsoft.Outlook", "Microsoft Outlook", "office", "binary"),
    ("", "Microsoft OneNote.app", "com.microsoft.onenote.mac", "Microsoft OneNote", "office", "binary"),
    ("", "Microsoft Teams.app", "com.microsoft.teams2", "Microsoft Teams", "electron", "xml"),
    ("", "LibreOffice.app", "org.libreoffice.script", None, "plain", "xml"),
    ("", "Pages.app", "com.apple.iWork.Pages", "Pages", "plain", "binary"),
    ("", "Numbers.app", "com.apple.iWork.Numbers", "Numbers", "plain", "binary"),
    ("", "Keynote.app", "com.apple.iWork.Keynote", "Keynote", "plain", "binary"),
    ("Adobe Photoshop 2024", "Adobe Photoshop 2024.app", "com.adobe.Photoshop", "Adobe Photoshop 2024", "plain", "xml"),
    ("Adobe Illustrator 2024", "Adobe Illustrator.app", "com.adobe.illustrator", "Adobe Illustrator", "plain", "xml"),
    ("Utilities/Adobe Creative Cloud/ACC", "Creative Cloud.app", "com.adobe.acc.AdobeCreativeCloud", "Creative Cloud", "loginitem", "xml"),
    ("", "Figma.app", "com.figma.Desktop", "Figma", "electron", "xml"),
    ("", "Sketch.app", "com.bohemiancoding.sketch3", "Sketch", "xpc", "xml"),
    ("", "Blender.app", "org.blenderfoundation.blender", "Blender", "plain", "xml"),
    ("", "Inkscape.app", "org.inkscape.Inkscape", None, "plain", "xml"),
    ("", "Visual Studio Code.app", "com.microsoft.VSCode", "Code", "electron", "xml"),
    ("", "Xcode.app", "com.apple.dt.Xcode", "Xcode", "xcode", "binary"),
    ("", "IntelliJ IDEA.app", "com.jetbrains.intellij", "IntelliJ IDEA", "plain", "xml"),
    ("", "PyCharm CE.app", "com.jetbrains.pycharm.ce", "PyCharm CE", "plain", "xml"),
    ("", "Android Studio.app", "com.google.android.studio", "Android Studio", "plain", "xml"),
    ("", "iTerm.app", "com.googlecode.iterm2", "iTerm2", "plain", "xml"),
    ("", "Docker.app", "com.docker.docker", "Docker", "loginitem", "xml"),
    ("", "GitHub Desktop.app", "com.github.GitHubClient", "GitHub Desktop", "electron", "xml"),
    ("", "Slack.app", "com.tinyspeck.slackmacgap", "Slack", "electron", "xml"),
    ("", "Telegram.app", "ru.keepcoder.Telegram", "Telegram", "appex", "binary"),
    ("", "WhatsApp.app", "net.whatsapp.WhatsApp", "WhatsApp", "appex", "binary"),
    ("", "Signal.app", "org.whispersystems.signal-desktop", "Signal", "electron", "xml"),
    ("", "Google Drive.app", "com.google.drivefs", "Google Drive", "appex", "xml"),
    ("", "OneDrive.app", "com.microsoft.OneDrive", "OneDrive", "appex", "binary"),
    ("", "Box.app", "com.box.desktop", "Box", "appex", "xml"),
    ("", "ExpressVPN.app", "com.expressvpn.ExpressVPN", "ExpressVPN", "loginitem", "xml"),
    ("", "Tunnelblick.app", "net.tunnelblick.tunnelblick", "Tunnelblick", "plain", "xml"),
    ("", "Little Snitch.app", "at.obdev.littlesnitch", "Little Snitch", "loginitem", "xml"),
    ("", "1Password.app", "com.1password.1password", "1Password", "loginitem", "xml"),
    ("", "Notion.app", "notion.id", "Notion", "electron", "xml"),
    ("", "Obsidian.app", "md.obsidian", "Obsidian", "electron", "xml"),
    ("", "Disk Drill.app", "com.cleverfiles.Disk_Drill", "Disk Drill", "loginitem", "xml"),
    ("", "DEVONthink 3.app", "com.devon-technologies.think3", "DEVONthink 3", "xpc", "xml"),
]

# Helper identifiers of the "loginitem", "appex" and "xpc" kinds.
LOGIN_ITEMS = {
    "com.adobe.acc.AdobeCreativeCloud": ("Adobe Desktop Service.app", "com.adobe.acc.AdobeDesktopService"),
    "com.docker.docker": ("Docker Helper.app", "com.docker.helper"),
    "com.expressvpn.ExpressVPN": ("ExpressVPN Agent.app", "com.expressvpn.ExpressVPN.agent"),
    "at.obdev.littlesnitch": ("Little Snitch Agent.app", "at.obdev.littlesnitch.agent"),
    "com.1password.1password": ("1Password Browser Helper.app", "com.1password.browser-helper"),
    "com.cleverfiles.Disk_Drill": ("Disk Drill Helper.app", "com.cleverfiles.diskdrill.helper"),
}
EXTENSIONS = {
    "ru.keepcoder.Telegram": ("Share.appex", "ru.keepcoder.Telegram.Share"),
    "net.whatsapp.WhatsApp": ("ShareExtension.appex", "net.whatsapp.WhatsApp.ShareExtension"),
    "com.google.drivefs": ("FinderHelper.appex", "com.google.drivefs.finderhelper"),
    "com.microsoft.OneDrive": ("FinderSync.appex", "com.microsoft.OneDrive.FinderSync"),
    "com.box.desktop": ("BoxFinderSync.appex", "com.box.desktop.findersyncext"),
}
XPC_SERVICES = {
    "com.bohemiancoding.sketch3": ("SketchRenderService.xpc", "com.bohemiancoding.sketch3.render"),
    "com.devon-technologies.think3": ("DEVONthink Indexer.xpc", "com.devon-technologies.think3.indexer"),
}

# Removed applications whose files stay behind: identifier, support folder name.
LEFTOVERS = [
    ("com.evernote.Evernote", "Evernote"),
    ("com.skype.skype", "Skype"),
    ("com.hnc.Discord", "discord"),
    ("us.zoom.xos", "zoom.us"),
    ("com.getdropbox.dropbox", "Dropbox"),
    ("com.nordvpn.macos", "NordVPN"),
    ("com.teamviewer.TeamViewer", "TeamViewer"),
    ("com.adobe.Reader", "Adobe/Acrobat"),
    ("org.videolan.vlc", "org.videolan.vlc"),
    ("com.spotify.client", "Spotify"),
    ("com.valvesoftware.steam", "Steam"),
    ("com.postmanlabs.mac", "Postman"),
    ("com.sublimetext.4", "Sublime Text"),
    ("org.gimp.gimp-2.10", "GIMP"),
    ("com.philandro.anydesk", "AnyDesk"),
]


class Volume:
    def __init__(self, root, seed):
        self.root = root
        self.random = random.Random(seed)
        self.clock = 0
        self.real_bytes = 0

    def path(self, relative):
        return os.path.join(self.root, relative.lstrip("/"))

    def home(self, relative=""):
        return self.path(f"Users/{USER}/{relative}")

    def stamp(self, path, age_days=None):
        """Gives `path` a deterministic date, `age_days` before the base time."""
        if age_days is None:
            age_days = self.random.randint(1, 700)
        t = BASE_TIME - int(age_days * 86400) + self.random.randint(0, 86399)
        os.utime(path, (t, t), follow_symlinks=False)

    def data(self, size):
        # Seeded bytes; compressible patterns would be fine too, but random data keeps
        # duplicate detection honest (no accidental equal content).
        return self.random.getrandbits(8 * size).to_bytes(size, "little") if size else b""

    def file(self, relative, size=None, content=None, age_days=None, mode=0o644):
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if content is None:
            content = self.data(size if size is not None else self.random.randint(512, 64 * 1024))
        if isinstance(content, str):
            content = content.encode()
        with open(full, "wb") as f:
            f.write(content)
        os.chmod(full, mode)
        self.real_bytes += len(content)
        self.stamp(full, age_days)
        return full

    def sparse(self, relative, size, age_days=None):
        """A big file that takes almost no disk space: a header, then a hole."""
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(self.data(4096))
            f.truncate(size)
        self.real_bytes += 4096
        self.stamp(full, age_days)
        return full

    def folder(self, relative):
        full = self.path(relative)
        os.makedirs(full, exist_ok=True)
        return full

    def plist(self, relative, value, binary=False, age_days=None):
        fmt = plistlib.FMT_BINARY if binary else plistlib.FMT_XML
        return self.file(relative, content=plistlib.dumps(value, fmt=fmt, sort_keys=True), age_days=age_days)

    def symlink(self, target, relative):
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.symlink(target, full)
        self.stamp(full)

    def finish_dates(self):
        """Directory dates last, deepest first, so adding files does not move them."""
        for directory, _, _ in sorted(os.walk(self.root), key=lambda w: -w[0].count(os.sep)):
            self.stamp(directory, self.random.randint(1, 400))


# ---------------------------------------------------------------------------------
# Bundles

def bundle(vol, path, ident, name, binary=False, executable=None, with_name=True, package_type="APPL"):
    """A desktop bundle at `path` (volume-relative): Info.plist and executable."""
    stem = os.path.splitext(os.path.basename(path))[0]
    executable = executable or stem
    info = {
        "CFBundleIdentifier": ident,
        "CFBundleExecutable": executable,
        "CFBundlePackageType": package_type,
        "CFBundleShortVersionString": f"{vol.random.randint(1, 30)}.{vol.random.randint(0, 9)}",
        "CFBundleVersion": str(vol.random.randint(100, 9999)),
        "LSMinimumSystemVersion": "11.0",
    }
    if with_name and name:
        info["CFBundleName"] = name
    vol.plist(f"{path}/Contents/Info.plist", info, binary=binary)
    vol.file(f"{path}/Contents/MacOS/{executable}", size=vol.random.randint(8, 96) * 1024, mode=0o755)
    vol.file(f"{path}/Contents/Resources/AppIcon.icns", size=vol.random.randint(16, 128) * 1024)
    vol.file(f"{path}/Contents/PkgInfo", content=f"{package_type}????")


def framework(vol, path, name, ident, helpers=()):
    """A framework with its versions; helper apps inside Versions/A/Helpers."""
    base = f"{path}/{name}.framework"
    vol.plist(f"{base}/Versions/A/Resources/Info.plist", {"CFBundleIdentifier": ident, "CFBundlePackageType": "FMWK"})
    vol.file(f"{base}/Versions/A/{name}", size=vol.random.randint(32, 256) * 1024, mode=0o755)
    vol.symlink("A", f"{base}/Versions/Current")
    vol.symlink(f"Versions/Current/{name}", f"{base}/{name}")
    for helper_name, helper_id in helpers:
        bundle(vol, f"{base}/Versions/A/Helpers/{helper_name}", helper_id, os.path.splitext(helper_name)[0])


def install_app(vol, entry):
    folder, app_name, ident, name, kind, fmt = entry
    path = f"Applications/{folder + '/' if folder else ''}{app_name}"
    binary = fmt == "binary"
    # LibreOffice and Inkscape carry no CFBundleName: they are named after their executable.
    bundle(vol, path, ident, name, binary=binary, executable="soffice" if ident == "org.libreoffice.script" else None,
           with_name=name is not None)
    contents = f"{path}/Contents"
    stem = os.path.splitext(app_name)[0]
    if kind == "chromium":
        helpers = [(f"{stem} Helper.app", f"{ident}.helper"), (f"{stem} Helper (Renderer).app", f"{ident}.helper.renderer"),
                   (f"{stem} Helper (GPU).app", f"{ident}.helper.GPU")]
        framework(vol, f"{contents}/Frameworks", f"{stem} Framework", f"{ident}.framework", helpers)
    elif kind == "electron":
        for rel, helper, helper_id in ELECTRON(stem, ident):
            bundle(vol, f"{path}/{rel}/{helper}", helper_id, os.path.splitext(helper)[0])
        framework(vol, f"{contents}/Frameworks", "Electron Framework", "com.github.Electron.framework")
    elif kind == "firefox":
        bundle(vol, f"{contents}/MacOS/plugin-container.app", "org.mozilla.plugincontainer", "plugin-container")
        bundle(vol, f"{contents}/MacOS/crashreporter.app", "org.mozilla.crashreporter", "crashreporter")
    elif kind == "office":
        framework(vol, f"{contents}/Frameworks", "MicrosoftOffice", "com.microsoft.office.framework")
        bundle(vol, f"{contents}/SharedSupport/Microsoft Error Reporting.app", "com.microsoft.errorreporting",
               "Microsoft Error Reporting", binary=True)
    elif kind == "loginitem":
        helper, helper_id = LOGIN_ITEMS[ident]
        bundle(vol, f"{contents}/Library/LoginItems/{helper}", helper_id, os.path.splitext(helper)[0])
    elif kind == "appex":
        ext, ext_id = EXTENSIONS[ident]
        bundle(vol, f"{contents}/PlugIns/{ext}", ext_id, os.path.splitext(ext)[0], package_type="XPC!")
    elif kind == "xpc":
        svc, svc_id = XPC_SERVICES[ident]
        bundle(vol, f"{contents}/XPCServices/{svc}", svc_id, os.path.splitext(svc)[0], package_type="XPC!")
    elif kind == "xcode":
        bundle(vol, f"{contents}/Applications/Instruments.app", "com.apple.dt.Instruments", "Instruments", binary=True)
        bundle(vol, f"{contents}/Developer/Applications/Simulator.app", "com.apple.iphonesimulator", "Simulator",
               binary=True)
    # Resources are never searched for nested bundles.
    bundle(vol, f"{contents}/Resources/Unused Tool.app", f"{ident}.resources-tool", "Unused Tool")
    return path, ident, stem


def wrapped_app(vol):
    """A mobile application in its desktop wrapper, and its UUID-named container."""
    path = "Applications/Harbor Notes.app"
    inner = f"{path}/Wrapper/Harbor Notes.app"
    vol.plist(f"{inner}/Info.plist", {"CFBundleIdentifier": "com.example.harbornotes", "CFBundleExecutable": "HarborNotes",
                                      "CFBundleName": "Harbor Notes"}, binary=True)
    vol.file(f"{inner}/HarborNotes", size=48 * 1024, mode=0o755)
    vol.plist(f"{inner}/PlugIns/Widget.appex/Info.plist", {"CFBundleIdentifier": "com.example.harbornotes.widget",
                                                           "CFBundleExecutable": "Widget"}, binary=True)
    vol.file(f"{inner}/PlugIns/Widget.appex/Widget", size=16 * 1024, mode=0o755)
    vol.symlink("Wrapper/Harbor Notes.app", f"{path}/WrappedBundle")
    for uuid, ident in (("5A3C9E1B-7D24-4F0A-9B6E-2C8D1F4A7B30", "com.example.harbornotes"),
                        ("C81F2D6A-0B9E-4E37-A5D2-6F1B8C3E9A04", "com.example.harbornotes.widget")):
        container = f"Users/{USER}/Library/Containers/{uuid}"
        vol.plist(f"{container}/.com.apple.containermanagerd.metadata.plist",
                  {"MCMMetadataIdentifier": ident, "MCMMetadataContentClass": 2}, binary=True)
        vol.file(f"{container}/Data/Library/Caches/notes.db", size=96 * 1024)
        vol.file(f"{container}/Data/Documents/Harbor.notes", size=24 * 1024)


def odd_placements(vol):
    """Bundles that are not regular installations, copies, and apps off the volume."""
    bundle(vol, "Applications/.hidden-tools/Hidden Tool.app", "com.example.hiddentool", "Hidden Tool")
    bundle(vol, f"Users/{USER}/Parallels/Windows 11.pvm/Windows Applications/Notepad.app",
           "com.parallels.winapp.notepad", "Notepad")
    bundle(vol, f"Users/{USER}/Applications (Parallels)/Paint.app", "com.parallels.winapp.paint", "Paint")
    vol.sparse(f"Users/{USER}/Parallels/Windows 11.pvm/harddisk.hdd", 8 * 1024**3, age_days=20)
    # A second copy of one identifier, in the home folder.
    bundle(vol, f"Users/{USER}/Applications/Visual Studio Code.app", "com.microsoft.VSCode", "Code")
    # Apps on an external volume: one reachable through an alias in /Applications.
    bundle(vol, "Volumes/Work/Apps/Field Recorder.app", "com.example.fieldrecorder", "Field Recorder")
    bundle(vol, "Volumes/Work/Apps/Tide Charts.app", "com.example.tidecharts", "Tide Charts")
    vol.symlink("/Volumes/Work/Apps/Field Recorder.app", "Applications/Field Recorder.app")
    vol.symlink("/Volumes/Work/Apps/Missing.app", "Applications/Missing.app")  # dangling alias


# ---------------------------------------------------------------------------------
# Library contents

def library_for(vol, ident, name, installed=True):
    """The per-application files a real home collects for `ident`."""
    r = vol.random
    lib = f"Users/{USER}/Library"
    age = None if installed else r.randint(120, 600)
    vol.file(f"{lib}/Caches/{ident}/Cache.db", size=r.randint(8, 256) * 1024, age_days=age)
    vol.file(f"{lib}/Caches/{ident}/fsCachedData/{r.getrandbits(64):016X}", size=r.randint(4, 64) * 1024, age_days=age)
    vol.plist(f"{lib}/Preferences/{ident}.plist", {"NSWindow Frame main": "0 0 800 600", "SUEnableAutomaticChecks": True,
                                                   "LastLaunch": r.randint(0, 10**9)}, binary=True, age_days=age)
    vol.file(f"{lib}/Application Support/{name}/state.json", content='{"version": %d}\n' % r.randint(1, 99), age_days=age)
    vol.file(f"{lib}/Application Support/{name}/Data/store.sqlite", size=r.randint(16, 512) * 1024, age_days=age)
    vol.file(f"{lib}/HTTPStorages/{ident}/httpstorages.sqlite", size=12 * 1024, age_days=age)
    vol.file(f"{lib}/HTTPStorages/{ident}.binarycookies", size=2 * 1024, age_days=age)
    vol.file(f"{lib}/Saved Application State/{ident}.savedState/windows.plist", size=3 * 1024, age_days=age)
    vol.file(f"{lib}/Logs/{name.split('/')[-1]}/{name.split('/')[-1].lower()}.log",
             content="".join(f"2023-10-{d:02d} 10:00:00 started\n" for d in range(1, 29)), age_days=age)
    if r.random() < 0.6:
        vol.file(f"{lib}/WebKit/{ident}/WebsiteData/LocalStorage/file__0.localstorage", size=8 * 1024, age_days=age)
    if r.random() < 0.5:
        vol.file(f"{lib}/Containers/{ident}/Data/Library/Preferences/{ident}.plist", size=2 * 1024, age_days=age)
        vol.plist(f"{lib}/Containers/{ident}/.com.apple.containermanagerd.metadata.plist",
                  {"MCMMetadataIdentifier": ident}, binary=True, age_days=age)
    if r.random() < 0.3:
        vol.file(f"{lib}/Group Containers/ABCDE12345.{ident}/Library/shared.db", size=32 * 1024, age_days=age)
    if r.random() < 0.4:
        vol.file(f"{lib}/Logs/DiagnosticReports/{name.split('/')[-1]}_2023-10-{r.randint(1, 28):02d}-1{r.randint(10000, 99999)}_MacBook-Pro.ips",
                 size=24 * 1024, age_days=age)
    if r.random() < 0.3:
        vol.plist(f"{lib}/LaunchAgents/{ident}.agent.plist", {"Label": f"{ident}.agent", "RunAtLoad": True}, age_days=age)
    vol.file(f"{TEMP_BUCKET}/C/{ident}/com.apple.metal/functions.data", size=r.randint(4, 64) * 1024, age_days=age)


def system_library(vol):
    r = vol.random
    for ident in ("com.apple.iconservices.store", "com.apple.amsengagementd", "com.microsoft.autoupdate.helper",
                  "com.google.keystone", "com.docker.vmnetd"):
        vol.file(f"Library/Caches/{ident}/cache.data", size=r.randint(16, 512) * 1024)
    for name, size in (("install.log", 900), ("system.log", 600), ("fsck_apfs.log", 60), ("wifi.log", 300)):
        vol.file(f"private/var/log/{name}", content="".join(f"Nov 1 10:{i % 60:02d}:00 host process[1]: line {i}\n"
                                                            for i in range(size * 10)))
    for i in range(6):
        vol.file(f"private/var/log/system.log.{i}.gz", size=r.randint(20, 200) * 1024, age_days=10 + i)
        vol.file(f"private/var/log/asl/2023.10.{i + 10:02d}.G80.asl", size=r.randint(8, 96) * 1024, age_days=20 + i)
    vol.file("Library/Logs/DiagnosticReports/Docker_2023-10-12-101112_MacBook-Pro.diag", size=40 * 1024)
    vol.file("Library/Logs/DiagnosticReports/Retired/old.crash", size=8 * 1024, age_days=500)
    vol.file("Library/Logs/Adobe/Installers/install-2023.log", size=120 * 1024)
    vol.file("Library/Logs/Microsoft/autoupdate.log", size=64 * 1024)
    daemons = {
        "LaunchAgents": ["com.google.keystone.agent", "com.microsoft.update.agent", "com.teamviewer.teamviewer",
                         "com.adobe.AdobeCreativeCloud", "com.apple.example.agent"],
        "LaunchDaemons": ["com.docker.vmnetd", "com.microsoft.autoupdate.helper", "com.expressvpn.ExpressVPN.helper",
                          "com.nordvpn.macos.helper", "us.zoom.ZoomDaemon", "com.teamviewer.Helper",
                          "at.obdev.littlesnitch.daemon"],
    }
    for folder, labels in daemons.items():
        for label in labels:
            program = f"/Library/PrivilegedHelperTools/{label}"
            vol.plist(f"Library/{folder}/{label}.plist", {"Label": label, "ProgramArguments": [program],
                                                          "RunAtLoad": True, "KeepAlive": folder == "LaunchDaemons"})
    for tool in ("com.docker.vmnetd", "com.microsoft.autoupdate.helper", "com.expressvpn.ExpressVPN.helper",
                 "com.nordvpn.macos.helper", "us.zoom.ZoomDaemon", "com.teamviewer.Helper"):
        vol.file(f"Library/PrivilegedHelperTools/{tool}", size=r.randint(64, 256) * 1024, mode=0o544)
    vol.file("Library/Application Support/Adobe/OOBE/opm.db", size=256 * 1024)
    vol.file("Library/Application Support/Microsoft/MAU2.0/Microsoft AutoUpdate.app.plist", size=4 * 1024)
    vol.file("Library/Application Support/Tunnelblick/Shared/config.ovpn", size=4 * 1024)
    vol.file("Library/Application Support/Objective Development/Little Snitch/rules.xpl", size=48 * 1024)
    # A helper app in the system library: found as installed, not a regular app.
    bundle(vol, "Library/Application Support/Google/GoogleUpdater/GoogleUpdater.app", "com.google.GoogleUpdater",
           "GoogleUpdater")
    vol.plist("Library/Preferences/com.microsoft.autoupdate2.plist", {"HowToCheck": "AutomaticDownload"})
    vol.file(f"{TEMP_BUCKET}/T/TemporaryItems/NSIRD_screencaptureui_aBcDeF/Screenshot.png", size=200 * 1024)
    vol.file(f"{TEMP_BUCKET}/T/com.apple.Safari/download.tmp", size=64 * 1024)


def registration_record(vol, installed):
    lines = ["BundleIDBinding dump (identifier: path)"]
    for path, ident, _ in installed:
        lines.append(f"{ident}: /{path}")
    lines.append("com.microsoft.VSCode: /Users/alex/Applications/Visual Studio Code.app")
    lines.append("com.google.Chrome: /Applications/Google Chrome.app")  # duplicate entry
    lines.append("com.example.gone: /Applications/Gone.app")  # registered, no longer on disk
    vol.file("private/var/db/tidewell/app-registrations", content="\n".join(lines) + "\n")


def developer_junk(vol):
    r = vol.random
    lib = f"Users/{USER}/Library/Developer"
    for project in ("Harbor-abcdefghijklmnop", "TideKit-qrstuvwxyzabcdef"):
        for i in range(12):
            vol.file(f"{lib}/Xcode/DerivedData/{project}/Build/Intermediates.noindex/obj{i}.o", size=r.randint(32, 256) * 1024)
        vol.file(f"{lib}/Xcode/DerivedData/{project}/info.plist", size=1024)
    vol.file(f"{lib}/Xcode/iOS DeviceSupport/17.1 (21B74)/Symbols/usr/lib/dyld", size=2 * 1024 * 1024)
    vol.file(f"{lib}/Xcode/Archives/2023-10-01/Harbor 01-10-2023, 10.00.xcarchive/Info.plist", size=2 * 1024)
    vol.file(f"{lib}/CoreSimulator/Caches/dyld/23B74/dyld_sim_shared_cache_arm64e", size=3 * 1024 * 1024)
    vol.sparse(f"{lib}/CoreSimulator/Devices/0B7E4C1A-5F2D-4B8E-9C3A-7D1E6F2A8B45/data/Containers/Data/disk.img",
               600 * 1024**2)


def browser_caches(vol):
    r = vol.random
    lib = f"Users/{USER}/Library/Caches"
    for i in range(40):
        vol.file(f"{lib}/Google/Chrome/Default/Cache/Cache_Data/{r.getrandbits(64):016x}_0", size=r.randint(2, 96) * 1024)
    for i in range(30):
        vol.file(f"{lib}/Firefox/Profiles/x7k2m9qa.default-release/cache2/entries/{r.getrandbits(160):040X}",
                 size=r.randint(2, 64) * 1024)
    for i in range(20):
        vol.file(f"{lib}/Microsoft Edge/Default/Cache/Cache_Data/{r.getrandbits(64):016x}_0", size=r.randint(2, 64) * 1024)
    vol.file(f"Users/{USER}/Library/Application Support/Google/Chrome/Default/History", size=512 * 1024)
    vol.file(f"Users/{USER}/Library/Application Support/Firefox/Profiles/x7k2m9qa.default-release/places.sqlite",
             size=384 * 1024)


def leftovers(vol):
    r = vol.random
    for ident, name in LEFTOVERS:
        library_for(vol, ident, name, installed=False)
    lib = f"Users/{USER}/Library"
    vol.file(f"{lib}/Application Support/Microsoft/Skype for Desktop/main.db", size=200 * 1024, age_days=300)
    vol.file(f"Users/{USER}/.dropbox/instance1/config.dbx", size=16 * 1024, age_days=250)
    vol.file(f"Users/{USER}/.zoomus/ZoomAudioDevice.log", size=8 * 1024, age_days=250)
    vol.file(f"{lib}/Group Containers/G7HH3F8CAK.com.getdropbox.dropbox.sync/Library/sync.db", size=64 * 1024, age_days=250)
    vol.file(f"{lib}/Application Support/CrashReporter/Discord_4A2B9C1D-3E4F-5A6B-7C8D-9E0F1A2B3C4D.plist",
             size=2 * 1024, age_days=200)
    vol.plist(f"{lib}/LaunchAgents/com.spotify.webhelper.plist", {"Label": "com.spotify.webhelper"}, age_days=300)
    vol.file(f"{lib}/Internet Plug-Ins/ZoomUsPlugIn.plugin/Contents/MacOS/ZoomUsPlugIn", size=64 * 1024, age_days=300)
    vol.file(f"{lib}/PreferencePanes/Steam Helper.prefPane/Contents/MacOS/Steam Helper", size=32 * 1024, age_days=300)


def system_owned_files(vol):
    """Files of the system and stores that belong to no application."""
    lib = f"Users/{USER}/Library"
    for ident in ("com.apple.Safari", "com.apple.helpd", "com.apple.nsurlsessiond", "CloudKit", "GeoServices"):
        vol.file(f"{lib}/Caches/{ident}/Cache.db", size=64 * 1024)
    for ident in ("com.apple.finder", "com.apple.dock", ".GlobalPreferences"):
        vol.plist(f"{lib}/Preferences/{ident}.plist", {"example": True}, binary=True)
    vol.file(f"{lib}/Application Support/MobileSync/Backup/00008110-001A2B3C4D5E6F7G/Manifest.db", size=256 * 1024)
    vol.sparse(f"{lib}/Application Support/MobileSync/Backup/00008110-001A2B3C4D5E6F7G/ab/ab12cd34ef56", 900 * 1024**2)
    vol.file(f"{lib}/Keychains/login.keychain-db", size=64 * 1024)
    vol.file(f"{lib}/Mail/V10/MailData/Envelope Index", size=512 * 1024)


# ---------------------------------------------------------------------------------
# User files: Trash, disk images, duplicates, images, photo library, large files

def trash(vol):
    home = f"Users/{USER}"
    vol.file(f"{home}/.Trash/Old Invoice.pdf", size=180 * 1024, age_days=30)
    vol.file(f"{home}/.Trash/screenshot 2023-09-01.png", size=420 * 1024, age_days=60)
    for i in range(5):
        vol.file(f"{home}/.Trash/Old Project/src/file{i}.swift", size=r_size(vol, 1, 24), age_days=45)
    vol.file(f"{home}/.Trash/Installer.dmg", size=2 * 1024 * 1024, age_days=90)


def r_size(vol, low_kb, high_kb):
    return vol.random.randint(low_kb, high_kb) * 1024


def disk_images(vol):
    home = f"Users/{USER}"
    vol.sparse(f"{home}/Downloads/Docker.dmg", 620 * 1024**2, age_days=40)
    vol.sparse(f"{home}/Downloads/ubuntu-22.04.3-desktop-arm64.iso", 1_400 * 1024**2, age_days=70)
    vol.file(f"{home}/Downloads/Tunnelblick_4.0.dmg", size=3 * 1024 * 1024, age_days=100)
    vol.file(f"{home}/Downloads/Signal-arm64.dmg", size=2 * 1024 * 1024, age_days=15)
    vol.file(f"{home}/Desktop/Backup.sparsebundle/Info.plist", size=1024, age_days=200)
    vol.sparse(f"{home}/Desktop/Backup.sparsebundle/bands/0", 256 * 1024**2, age_days=200)


def duplicates(vol):
    home = f"Users/{USER}"
    r = vol.random
    originals = {
        "Documents/Reports/Annual Report 2022.pdf": 2 * 1024 * 1024 + 17,
        "Documents/Reports/Q3 Summary.docx": 340 * 1024,
        "Documents/Taxes/receipt-0412.jpg": 800 * 1024,
        "Music/Recordings/interview.m4a": 4 * 1024 * 1024,
        "Documents/notes.txt": 3_000,
    }
    copies = {
        "Documents/Reports/Annual Report 2022.pdf": ["Downloads/Annual Report 2022.pdf",
                                                     "Desktop/Annual Report 2022 copy.pdf"],
        "Documents/Reports/Q3 Summary.docx": ["Downloads/Q3 Summary (1).docx"],
        "Documents/Taxes/receipt-0412.jpg": ["Desktop/receipt.jpg"],
        "Music/Recordings/interview.m4a": ["Downloads/interview.m4a"],
        "Documents/notes.txt": ["Backup/notes.txt"],
    }
    for relative, size in originals.items():
        content = vol.data(size)
        vol.file(f"{home}/{relative}", content=content, age_days=100)
        for copy in copies[relative]:
            vol.file(f"{home}/{copy}", content=content, age_days=50)
    # Same size, different content: must not be reported as duplicates.
    vol.file(f"{home}/Documents/Reports/Annual Report 2021.pdf", size=2 * 1024 * 1024 + 17, age_days=400)
    # Empty files are never duplicates of each other.
    vol.file(f"{home}/Documents/empty-a.txt", content=b"", age_days=10)
    vol.file(f"{home}/Documents/empty-b.txt", content=b"", age_days=10)
    # A duplicate folder tree.
    project = {f"src/module{i}.py": vol.data(r.randint(1, 40) * 1024) for i in range(8)}
    project["README.md"] = b"# Project Alpha\n"
    project["assets/logo.svg"] = vol.data(12 * 1024)
    for base in ("Documents/Project Alpha", "Backup/Project Alpha copy"):
        for relative, content in project.items():
            vol.file(f"{home}/{base}/{relative}", content=content, age_days=80)
    # Duplicate packages.
    for base in ("Documents/Slides.key", "Backup/Slides.key"):
        vol.file(f"{home}/{base}/Index.zip", content=project["src/module0.py"] * 3, age_days=90)
        vol.file(f"{home}/{base}/Data/image1.png", content=project["assets/logo.svg"], age_days=90)


def png(width, height, pixel):
    """A PNG (8-bit RGB) from pixel(x, y) -> (r, g, b)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")


def scene(seed, width, height, brightness=0, noise=0, rng=None):
    """A smooth scene: gradients and a few discs, the same for the same seed."""
    pr = random.Random(seed)
    discs = [(pr.random(), pr.random(), pr.uniform(0.08, 0.25), [pr.randint(0, 255) for _ in range(3)]) for _ in range(4)]
    base = [pr.randint(0, 255) for _ in range(3)]

    def pixel(x, y):
        u, v = x / width, y / height
        c = [int(base[0] * (1 - u) + 255 * u * 0.5), int(base[1] * (1 - v) + 128 * v), int(base[2] * 0.5 + 100 * u * v)]
        for cx, cy, radius, color in discs:
            if (u - cx) ** 2 + (v - cy) ** 2 < radius * radius:
                c = color[:]
        if noise and rng:
            c = [ch + rng.randint(-noise, noise) for ch in c]
        return bytes(max(0, min(255, ch + brightness)) for ch in c)
    return pixel


def similar_images(vol):
    home = f"Users/{USER}/Pictures/Similar"
    for index, seed in enumerate((11, 23, 37, 41)):
        vol.file(f"{home}/IMG_{1000 + index}.png", content=png(160, 120, scene(seed, 160, 120)), age_days=30)
        vol.file(f"{home}/IMG_{1000 + index} (edited).png",
                 content=png(160, 120, scene(seed, 160, 120, brightness=6, noise=3, rng=vol.random)), age_days=29)
        vol.file(f"{home}/IMG_{1000 + index} small.png", content=png(80, 60, scene(seed, 80, 60)), age_days=28)
    for index, seed in enumerate((101, 202, 303)):  # unlike everything else
        vol.file(f"{home}/Unique_{index}.png", content=png(160, 120, scene(seed, 160, 120)), age_days=40)


def photo_library(vol):
    home = f"Users/{USER}"
    library = vol.path(f"{home}/Pictures/Photos Library.photoslibrary")
    os.makedirs(os.path.join(library, "database"), exist_ok=True)

    legacy = sqlite3.connect(os.path.join(library, "database", "photos.db"))
    legacy.execute("CREATE TABLE LiGlobals (modelId INTEGER PRIMARY KEY, keyPath TEXT, value INTEGER)")
    legacy.execute("INSERT INTO LiGlobals (keyPath, value) VALUES ('libraryVersion', 6000)")
    legacy.commit()
    legacy.close()

    db = sqlite3.connect(os.path.join(library, "database", "Photos.sqlite"))
    db.executescript("""
        CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);
        CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZUUID VARCHAR,
                             ZDIRECTORY VARCHAR, ZFILENAME VARCHAR, ZCLOUDBATCHPUBLISHDATE TIMESTAMP,
                             ZTRASHEDSTATE INTEGER, ZDATECREATED TIMESTAMP, ZKIND INTEGER);
        CREATE TABLE ZADDITIONALASSETATTRIBUTES (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
                                                 ZASSET INTEGER, ZORIGINALFILENAME VARCHAR);
    """)
    db.execute("INSERT INTO Z_METADATA VALUES (1, ?, ?)",
               ("9C4E2A1F-6B3D-4E8A-B7C5-1D2E3F4A5B6C", plistlib.dumps({"PLModelVersion": 14000}, fmt=plistlib.FMT_BINARY)))
    similar_source = vol.path(f"{home}/Pictures/Similar/IMG_1000.png")
    with open(similar_source, "rb") as f:
        duplicate_of_outside = f.read()
    rows = []
    for i in range(8):
        uuid = f"{vol.random.getrandbits(32):08X}-{vol.random.getrandbits(16):04X}-4{vol.random.getrandbits(12):03X}-" \
               f"A{vol.random.getrandbits(12):03X}-{vol.random.getrandbits(48):012X}"
        directory = uuid[0]
        name = f"{uuid}.png"
        content = duplicate_of_outside if i == 0 else png(96, 72, scene(500 + i, 96, 72))
        trashed = 1 if i == 6 else 0
        cloud = 720_000_000.0 if i == 7 else None
        where = ("resources/cloudsharing/data" if cloud else "originals") + f"/{directory}/{name}"
        vol.file(os.path.relpath(os.path.join(library, where), vol.root), content=content, age_days=200 - i)
        rows.append((i + 1, 3, 1, uuid, directory, name, cloud, trashed, 690_000_000.0 + i * 3600, 0))
    rows.append((9, 3, 1, "0F0F0F0F-0000-4000-A000-000000000009", "0", "missing.png", None, 0, 690_100_000.0, 0))
    db.executemany("INSERT INTO ZASSET VALUES (?,?,?,?,?,?,?,?,?,?)", rows)
    db.executemany("INSERT INTO ZADDITIONALASSETATTRIBUTES VALUES (?,?,?,?,?)",
                   [(i, 1, 1, i, f"IMG_{2000 + i}.PNG") for i in range(1, 10)])
    db.commit()
    db.close()
    for name in ("photos.db", "Photos.sqlite"):
        vol.stamp(os.path.join(library, "database", name), 5)
    vol.file(os.path.relpath(os.path.join(library, "resources/derivatives/thumbs/thumb.dat"), vol.root), size=64 * 1024)


def large_files(vol):
    home = f"Users/{USER}"
    vol.sparse(f"{home}/Movies/Holiday 2023.mov", 1_536 * 1024**2, age_days=35)
    vol.sparse(f"{home}/Movies/Screen Recording 2023-10-02.mov", 350 * 1024**2, age_days=60)
    vol.sparse(f"{home}/Music/Logic/Big Session.logicx/Media/Audio Files/Take 1.wav", 420 * 1024**2, age_days=120)
    vol.sparse(f"{home}/Documents/Archive/photos-2019.zip", 2_200 * 1024**2, age_days=500)
    vol.file(f"{home}/Documents/Archive/small.zip", size=120 * 1024, age_days=500)


# ---------------------------------------------------------------------------------

def build(root, seed):
    vol = Volume(root, seed)
    vol.file(MARKER, content=f"seed {seed}\n")
    for folder in ("Applications/Utilities", "System/Library", f"Users/{USER}/Desktop", f"Users/{USER}/Documents",
                   f"Users/{USER}/Library/Mobile Documents", "Users/Shared", "private/tmp", f"{TEMP_BUCKET}/T"):
        vol.folder(folder)

    installed = [install_app(vol, entry) for entry in APPS]
    wrapped_app(vol)
    odd_placements(vol)
    for path, ident, stem in installed:
        library_for(vol, ident, stem)
    registration_record(vol, installed)
    system_library(vol)
    developer_junk(vol)
    browser_caches(vol)
    leftovers(vol)
    system_owned_files(vol)
    trash(vol)
    disk_images(vol)
    duplicates(vol)
    similar_images(vol)
    photo_library(vol)
    large_files(vol)
    vol.finish_dates()
    return vol


def known_contents():
    """What a scan of the volume must report, category by category (paths inside the
    volume; the same for every seed). Sizes are read from the built volume."""
    home = f"Users/{USER}"
    return {
        "home": f"/{home}",
        # Top-level entries of the Trash.
        "trash": [f"{home}/.Trash/{name}" for name in
                  ("Old Invoice.pdf", "screenshot 2023-09-01.png", "Old Project", "Installer.dmg")],
        # Disk images left in Downloads (the one in the Trash counts as Trash).
        "diskImages": [f"{home}/Downloads/{name}" for name in
                       ("Docker.dmg", "Tunnelblick_4.0.dmg", "Signal-arm64.dmg")],
        # Files and packages of 100 MB and more in the home folder.
        "largeFiles": [f"{home}/{path}" for path in (
            "Movies/Holiday 2023.mov", "Movies/Screen Recording 2023-10-02.mov", "Music/Logic/Big Session.logicx",
            "Documents/Archive/photos-2019.zip", "Downloads/Docker.dmg",
            "Downloads/ubuntu-22.04.3-desktop-arm64.iso", "Desktop/Backup.sparsebundle",
            "Library/Developer/CoreSimulator/Devices/0B7E4C1A-5F2D-4B8E-9C3A-7D1E6F2A8B45/data/Containers/Data/disk.img",
            "Library/Application Support/MobileSync/Backup/00008110-001A2B3C4D5E6F7G/ab/ab12cd34ef56",
            "Parallels/Windows 11.pvm/harddisk.hdd")],
        # Outside the library folder: every copy that can go when one of each is kept
        # (packages count as single items: what is inside them is not compared).
        "duplicateCopies": [f"{home}/{path}" for path in (
            "Downloads/Annual Report 2022.pdf", "Desktop/Annual Report 2022 copy.pdf", "Downloads/Q3 Summary (1).docx",
            "Desktop/receipt.jpg", "Downloads/interview.m4a", "Backup/notes.txt", "Backup/Project Alpha copy",
            "Backup/Slides.key")],
        "similarImages": {"groups": 4, "images": 12},
        "leftovers": [ident for ident, _ in LEFTOVERS],
    }


def main(argv):
    linux = len(argv) >= 2 and argv[1] == "--linux"
    if linux:
        argv = argv[:1] + argv[2:]
    if len(argv) == 2 and argv[1] == "--contents":
        print(json.dumps(linux_sample_tree.known_linux_contents() if linux else known_contents(), indent=2))
        return 0
    if len(argv) not in (2, 3) or argv[1] in ("-h", "--help"):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    out = os.path.abspath(argv[1])
    try:
        seed = int(argv[2]) if len(argv) == 3 else 1
    except ValueError:
        print(f"not a seed: {argv[2]}", file=sys.stderr)
        return 2
    # Several test programs may ask for the volume at once: one builds it, the others
    # wait on the lock and then find it complete.
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return make_volume(out, seed, build_linux if linux else build)


class LinuxVolume:
    """The Linux tree with what make_volume reports of a volume."""
    def __init__(self, root, seed):
        self.tree = linux_sample_tree.build_linux(root, seed)
        self.real_bytes = sum(os.lstat(os.path.join(d, f)).st_size for d, _, files in os.walk(root) for f in files)


def build_linux(root, seed):
    with open(os.path.join(root, MARKER), "w"):
        pass
    return LinuxVolume(root, seed)


def make_volume(out, seed, builder):
    if os.path.exists(os.path.join(out, ".complete")):
        return 0
    if os.path.lexists(out):
        # Replace only what this script made: a half-built volume carries the marker.
        if not os.path.exists(os.path.join(out, MARKER)):
            print(f"{out} exists and is not a sample volume; not touching it", file=sys.stderr)
            return 1
        shutil.rmtree(out)
    partial = out + ".partial"
    if os.path.lexists(partial):
        shutil.rmtree(partial)
    os.makedirs(partial)
    vol = builder(partial, seed)
    with open(os.path.join(partial, ".complete"), "w") as f:
        f.write(f"seed {seed}\nreal bytes {vol.real_bytes}\n")
    os.utime(os.path.join(partial, ".complete"), (BASE_TIME, BASE_TIME))
    os.utime(partial, (BASE_TIME, BASE_TIME))
    os.rename(partial, out)
    print(f"sample volume: {out} (seed {seed}, {vol.real_bytes / 1024**2:.0f} MB of data)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
