// The Linux junk sources over trees the tests lay out: what each offers, and above all
// what none of them ever offers (live logs, active journal files, apt's lock and
// partial/, a profile's own data, the desktop's caches).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>

#include "platform/linux/apt_cache.h"
#include "platform/linux/browser_caches.h"
#include "platform/linux/crash_reports.h"
#include "platform/linux/developer_caches.h"
#include "platform/linux/flatpak_runtimes.h"
#include "platform/linux/journal_vacuum.h"
#include "platform/linux/rotated_logs.h"
#include "platform/linux/snap_revisions.h"
#include "platform/linux/thumbnail_cache.h"
#include "platform/linux/user_caches.h"
#include "tests/support/temp_dir.h"

using namespace tw::platform;
using tw::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Points every place a scan reads at folders under the temporary root, and sets live to false so
// checks meant for a running system, such as live browser locks, are not applied to the prepared
// tree.
LinuxPlaces placesIn(const TempDir& root) {
  LinuxPlaces places;
  places.root = root.path();
  places.home = root / "home/u";
  places.cache = places.home + "/.cache";
  places.config = places.home + "/.config";
  places.data = places.home + "/.local/share";
  places.live = false;
  return places;
}

// The candidates' paths below `root`, as "/relative" paths.
std::set<std::string> relative(const TempDir& root, const std::vector<JunkCandidate>& candidates) {
  std::set<std::string> paths;
  // Each candidate path starts with the root's path, so cutting that prefix leaves a path
  // beginning with a slash, as on a real system.
  for (const auto& c : candidates) paths.insert(c.path.substr(root.path().size()));
  return paths;
}

// A PNG with the given text chunks (keyword, chunk type, raw data after the keyword).
// Check sums are not read by the thumbnail reader, so they are left zero.
std::string png(const std::vector<std::pair<std::string, std::string>>& chunks) {
  // Writes a 32-bit value most significant byte first, the order PNG uses for chunk lengths.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    // Each chunk is its data length, its type, its data and then four check bytes.
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + std::string(4, '\0');
  };
  std::string out("\x89PNG\r\n\x1a\n", 8);
  out += chunk("IHDR", std::string(13, '\1'));
  for (const auto& [type, data] : chunks) out += chunk(type, data);
  out += chunk("IDAT", "xx");
  out += chunk("IEND", "");
  return out;
}

// tEXt data is the keyword, a zero byte, then the text; this builds that with the keyword the
// thumbnail reader looks for.
std::string uriChunk(const std::string& uri) { return std::string("Thumb::URI") + '\0' + uri; }

}  // namespace

TEST(RotatedLogs, NamesOfRotatedLogsOnly) {
  // Each name is paired with whether it counts as a rotated copy; the false cases include live
  // logs and names whose digits belong to the name itself, such as an address or a version.
  const std::pair<const char*, bool> cases[] = {
      {"syslog.1", true},         {"kern.log.2.gz", true},       {"dpkg.log.12.xz", true},  {"Xorg.0.log.old", true},
      {"wtmp.1", true},           {"dmesg.0", true},             {"syslog-20240101", true}, {"auth.log-20240101.gz", true},
      {"syslog", false},          {"Xorg.0.log", false},         {"eipp.log.xz", false},    {"log.192.168.1.5", false},
      {"history.log", false},     {".1", false},                 {"syslog.gz", false},      {"app-1.2", false},
      {"build-12345678", false},  {"access.log.1.bak", false},  {"foo2.1", false},
  };
  // The name is streamed on failure so the failing case shows in the output.
  for (const auto& [name, rotated] : cases) EXPECT_EQ(isRotatedLogName(name), rotated) << name;
}

TEST(RotatedLogs, WalksLogFoldersButNotTheJournalOrPrivateState) {
  TempDir root;
  root.writeFile("var/log/syslog", 5);
  root.writeFile("var/log/syslog.1", 5);
  root.writeFile("var/log/apt/history.log.1.gz", 5);
  root.writeFile("var/log/apt/history.log", 5);
  root.writeFile("var/log/journal/x/system.journal.1", 5);
  root.writeFile("var/log/private/svc/svc.log.1", 5);
  // A link to a rotated log is not offered even though its name looks rotated, so nothing is
  // removed through a link.
  fs::create_symlink(root / "var/log/syslog.1", root / "var/log/link.1");
  // Only two files qualify: the live syslog and history.log stay, and the journal and private
  // folders are left out even where a name inside them looks rotated.
  EXPECT_EQ(relative(root, rotatedLogCandidates(placesIn(root), directListing())),
            (std::set<std::string>{"/var/log/syslog.1", "/var/log/apt/history.log.1.gz"}));
}

TEST(JournalVacuum, ReadsArchivedNamesAndLeavesActiveOnes) {
  const std::string id(32, 'a');
  // An archived name carries the sequence id, then the sequence number and the time as sixteen hex
  // digits each: 0xa gives 10 and 0x100 gives 256.
  auto parsed = parseArchivedJournalName("system@" + id + "-000000000000000a-0000000000000100.journal");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->haveSeqnum);
  EXPECT_EQ(parsed->seqnum, 10u);
  EXPECT_EQ(parsed->realtime, 256u);
  // A name ending in ~ has no sequence number; its first hex field is the time, and 0x200 gives
  // 512.
  auto dirty = parseArchivedJournalName("user-1000@0000000000000200-0123456789abcdef.journal~");
  ASSERT_TRUE(dirty);
  EXPECT_FALSE(dirty->haveSeqnum);
  EXPECT_EQ(dirty->realtime, 512u);
  // Refused: active files without an @ part, hex fields shorter than sixteen digits, an id holding
  // letters that are not hex, and a name that is not a journal.
  for (const std::string& active : std::vector<std::string>{"system.journal", "user-1000.journal", "system@" + id + "-0a-100.journal",
                                   "system@" + std::string(32, 'G') + "-000000000000000a-0000000000000100.journal",
                                   "notes.txt"}) {
    EXPECT_FALSE(parseArchivedJournalName(active)) << active;
  }
}

TEST(JournalVacuum, RemovesEmptyFilesThenTheOldestUntilTheRestFits) {
  auto file = [](const char* name, std::int64_t usage, std::uint64_t seqnum, bool empty = false) {
    ArchivedJournal f;
    f.name = name;
    f.usage = usage;
    f.haveSeqnum = true;
    f.seqnumID = std::string(32, 'a');
    f.seqnum = seqnum;
    f.realtime = 1000 - seqnum;  // the sequence decides within one sequence, not the time
    f.empty = empty;
    return f;
  };
  // Without a sequence number this file can only be compared with the others by time.
  ArchivedJournal dirty;
  dirty.name = "dirty~";
  dirty.usage = 10;
  dirty.realtime = 1;  // oldest of all by time
  const std::vector<ArchivedJournal> files{file("c", 40, 3), file("a", 40, 1), file("b", 40, 2),
                                           file("empty", 8, 9, true), dirty};
  // Total usage is 40 × 3 + 8 + 10 = 138. For a limit of 100 the empty file goes first (130), then
  // the oldest, dirty~ (120), then a with the lowest seqnum (80), which fits.
  EXPECT_EQ(vacuumBySize(files, 100), (std::vector<std::string>{"empty", "dirty~", "a"}));
  // At 130, removing the empty file brings 138 down to exactly 130, and a total equal to the limit
  // fits, so nothing else goes.
  EXPECT_EQ(vacuumBySize(files, 130), (std::vector<std::string>{"empty"}));
  // A limit of 0 removes every archived file: the empty one first, then by age.
  EXPECT_EQ(vacuumBySize(files, 0), (std::vector<std::string>{"empty", "dirty~", "a", "b", "c"}));
}

TEST(JournalVacuum, OffersTheMachinesFolderWithWhatWouldGoAndTheCommand) {
  TempDir root;
  const std::string id = "0123456789abcdef0123456789abcdef";
  root.writeFile("etc/machine-id", id + "\n");
  const std::string folder = "var/log/journal/" + id;
  // The machine's folder is named by its machine-id, so a folder under any other id is skipped.
  root.writeFile(folder + "/system.journal", 300 * 1024);  // active: never counted
  // Archived files of 60 KiB each and a limit of 100 KiB: the oldest two go.
  for (int i = 1; i <= 3; ++i) {
    char name[128];
    // File i gets sequence i and time 1000 + i, so the files' ages run in the order they are
    // written and i = 1 is the oldest.
    std::snprintf(name, sizeof name, "/system@%s-%016x-%016x.journal", std::string(32, 'b').c_str(), i, 1000 + i);
    const int fd = ::open((root / folder + name).c_str(), O_CREAT | O_WRONLY, 0640);
    // Space is allocated rather than written, so the usage measured later comes from allocated
    // blocks.
    ASSERT_EQ(::posix_fallocate(fd, 0, 60 * 1024), 0);
    std::uint64_t entries = 5;
    ASSERT_EQ(::pwrite(fd, &entries, sizeof entries, 152), 8);
    ::close(fd);
  }
  root.writeFile("var/log/journal/ffffffffffffffffffffffffffffffff/system@" + std::string(32, 'c') +
                     "-0000000000000001-0000000000000001.journal",
                 1024);  // another machine's: journalctl leaves it
  // Three archived files of 60 KiB make 180 KiB against a 100 KiB limit: dropping the oldest
  // leaves 120 and dropping the next leaves 60, so two files would go.
  auto found = journalVacuumCandidates(placesIn(root), directListing(), 100 * 1024);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, root / folder);
  // The folder in the command is written as on the live system, without the root prefix, and the
  // limit is given in KiB with a K suffix.
  EXPECT_EQ(found[0].command,
            (std::vector<std::string>{"journalctl", "--directory=/" + folder, "--vacuum-size=100K"}));
  EXPECT_TRUE(found[0].needsRoot);
  struct stat st {};
  ASSERT_EQ(::stat((root / folder + "/system@" + std::string(32, 'b') + "-0000000000000001-00000000000003e9.journal").c_str(), &st), 0);
  // The offered size is what the two files that would go use on disk: st_blocks counts 512-byte
  // units, and each file was allocated the same size, so it is twice one file's usage.
  EXPECT_EQ(found[0].size, 2 * static_cast<std::int64_t>(st.st_blocks) * 512);
}

TEST(AptCache, ArchivesAndRebuiltCachesNeverTheLockOrPartial) {
  TempDir root;
  // The lock and anything under partial/ are never offered.
  root.writeFile("var/cache/apt/archives/lock", 0);
  root.writeFile("var/cache/apt/archives/partial/half.deb", 5);
  root.writeFile("var/cache/apt/archives/vim_9.0_amd64.deb", 5);
  root.writeFile("var/cache/apt/archives/notes.txt", 5);
  root.writeFile("var/cache/apt/pkgcache.bin", 5);
  root.writeFile("var/cache/apt/srcpkgcache.bin", 5);
  root.writeFile("var/cache/debconf/config.dat", 5);
  root.writeFile("var/cache/private/state", 5);
  // A link inside archives/ is not offered, even with a .deb name.
  fs::create_symlink("/etc/passwd", root / "var/cache/apt/archives/evil.deb");
  const auto places = placesIn(root);
  // Only .deb files in archives/ and the two rebuilt cache files qualify; notes.txt, debconf's
  // cache and the private folder stay.
  EXPECT_EQ(relative(root, aptCacheCandidates(places, directListing())),
            (std::set<std::string>{"/var/cache/apt/archives/vim_9.0_amd64.deb", "/var/cache/apt/pkgcache.bin",
                                   "/var/cache/apt/srcpkgcache.bin"}));

  // While apt holds its lock, nothing of the cache is offered.
  const int fd = ::open((root / "var/cache/apt/archives/lock").c_str(), O_RDWR);
  // A zeroed struct means start 0 and length 0, which covers the whole file.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An open file description's lock: closing the reader's own descriptor keeps it.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  EXPECT_TRUE(isFileLockHeld(root / "var/cache/apt/archives/lock"));
  EXPECT_TRUE(aptCacheCandidates(places, directListing()).empty());
  ::close(fd);
  // Closing the only descriptor of that open file description releases the lock, so the same check
  // now reports it free.
  EXPECT_FALSE(isFileLockHeld(root / "var/cache/apt/archives/lock"));
}

TEST(CrashReports, ReportsAndCoreDumpsButNotTheLock) {
  TempDir root;
  root.writeFile("var/crash/_usr_bin_app.1000.crash", 5);
  root.writeFile("var/crash/.lock", 0);
  root.writeFile("var/crash/202401011200/dump.202401011200", 5);
  root.writeFile("var/lib/systemd/coredump/core.app.1000.abc.1234.zst", 5);
  root.writeFile("var/lib/systemd/coredump/notes", 5);
  // The numbered crash folder is offered as one candidate rather than file by file; .lock stays,
  // and only core files are taken from the coredump folder.
  EXPECT_EQ(relative(root, crashReportCandidates(placesIn(root), directListing())),
            (std::set<std::string>{"/var/crash/_usr_bin_app.1000.crash", "/var/crash/202401011200",
                                   "/var/lib/systemd/coredump/core.app.1000.abc.1234.zst"}));
}

TEST(Thumbnails, ReadsTheOriginalFromEveryTextChunkKind) {
  TempDir dir;
  const std::string uri = "file:///home/u/a%20b.png";
  // The URI chunk is not the first text chunk, so the reader has to pass over chunks with other
  // keywords.
  dir.writeFile("t.png", png({{"tEXt", std::string("Software") + '\0' + "x"}, {"tEXt", uriChunk(uri)}}));
  EXPECT_EQ(thumbnailURI(dir / "t.png"), uri);
  // iTXt, uncompressed: flag 0, method 0, empty language and translated keyword.
  dir.writeFile("i.png", png({{"iTXt", std::string("Thumb::URI") + '\0' + '\0' + '\0' + '\0' + '\0' + uri}}));
  EXPECT_EQ(thumbnailURI(dir / "i.png"), uri);
  // zTXt: method 0 and a zlib stream of "file:///x" (stored, uncompressed block).
  const std::string text = "file:///x";
  std::string zlib{'\x78', '\x01', '\x01', static_cast<char>(text.size()), '\0', static_cast<char>(~text.size()),
                   '\xff'};
  // The zlib trailer is the Adler-32 checksum of the text, two running sums modulo 65521, stored
  // most significant byte first; a zlib reader refuses the stream if it does not match.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : text) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const std::uint32_t adler = (b << 16) | a;
  zlib += text + std::string{static_cast<char>(adler >> 24), static_cast<char>(adler >> 16),
                             static_cast<char>(adler >> 8), static_cast<char>(adler)};
  dir.writeFile("z.png", png({{"zTXt", std::string("Thumb::URI") + '\0' + '\0' + zlib}}));
  EXPECT_EQ(thumbnailURI(dir / "z.png"), text);
  // A PNG with no text chunk yields no URI, and so does a file without the PNG signature.
  dir.writeFile("none.png", png({}));
  EXPECT_FALSE(thumbnailURI(dir / "none.png"));
  dir.writeFile("not.png", "plain text");
  EXPECT_FALSE(thumbnailURI(dir / "not.png"));
  // A chunk that claims more than the file holds ends the reading.
  std::string truncated = png({{"tEXt", uriChunk(uri)}}).substr(0, 40);
  // Cutting at 40 bytes ends inside the text chunk: the signature's 8 bytes and the header chunk's
  // 25 leave only 7 bytes of it.
  dir.writeFile("cut.png", truncated);
  EXPECT_FALSE(thumbnailURI(dir / "cut.png"));
}

TEST(Thumbnails, LocalPathsOfFileURIs) {
  // Percent escapes decode to raw bytes without any UTF-8 check, so %FF passes; localhost counts
  // as this host, while other hosts, other schemes, a broken escape, an escaped zero byte and an
  // empty path give nothing.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"file:///home/u/a%20b.png", "/home/u/a b.png"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file:///caf%C3%A9/%FF", "/caf\xc3\xa9/\xff"},
      {"file://other-host/tmp/x", std::nullopt},
      {"trash:///x", std::nullopt},
      {"smb://server/share/x", std::nullopt},
      {"file:///bad%2", std::nullopt},
      {"file:///nul%00byte", std::nullopt},
      {"file://", std::nullopt},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(pathOfFileURI(uri), path) << uri;
}

TEST(Thumbnails, OnlyThoseWhoseOriginalIsGoneUnlessAll) {
  TempDir root;
  const auto places = placesIn(root);
  root.writeFile("home/u/Pictures/kept.png", 5);
  // Only this thumbnail's original exists, so it is the one kept.
  root.writeFile("home/u/.cache/thumbnails/normal/live.png", png({{"tEXt", uriChunk("file:///home/u/Pictures/kept.png")}}));
  root.writeFile("home/u/.cache/thumbnails/large/gone.png", png({{"tEXt", uriChunk("file:///home/u/Pictures/gone.png")}}));
  root.writeFile("home/u/.cache/thumbnails/normal/remote.png", png({{"tEXt", uriChunk("smb://nas/x.png")}}));
  root.writeFile("home/u/.cache/thumbnails/normal/nameless.png", png({}));
  root.writeFile("home/u/.cache/thumbnails/fail/gnome-thumbnail-factory/f.png",
                 png({{"tEXt", uriChunk("file:///home/u/Pictures/gone.pdf")}}));
  root.writeFile("home/u/.thumbnails/normal/old.png", png({{"tEXt", uriChunk("file:///nowhere/x.png")}}));
  root.writeFile("home/u/.cache/thumbnails/normal/readme.txt", "not a thumbnail");
  // Offered: a thumbnail whose file URI names a missing file, one with no URI, failure records,
  // and the older ~/.thumbnails folder. The remote URI cannot be checked and is kept, and the .txt
  // file is not taken as a thumbnail.
  EXPECT_EQ(relative(root, thumbnailCandidates(places, directListing(), false)),
            (std::set<std::string>{"/home/u/.cache/thumbnails/large/gone.png", "/home/u/.cache/thumbnails/normal/nameless.png",
                                   "/home/u/.cache/thumbnails/fail/gnome-thumbnail-factory/f.png",
                                   "/home/u/.thumbnails/normal/old.png"}));
  // With the third argument true every PNG goes whatever its original: all six PNGs, but still not
  // readme.txt.
  EXPECT_EQ(thumbnailCandidates(places, directListing(), true).size(), 6u);
}

TEST(BrowserCaches, CachesOnlyNeverAProfilesOwnData) {
  TempDir root;
  const auto places = placesIn(root);
  // Firefox: the profile (history, cookies, passwords) in ~/.mozilla, its caches in ~/.cache.
  for (const char* name : {"places.sqlite", "cookies.sqlite", "logins.json", "key4.db"}) {
    root.writeFile(std::string("home/u/.mozilla/firefox/abc.default-release/") + name, 5);
  }
  // Firefox's cache folders in ~/.cache are offered as whole folders, not file by file.
  root.writeFile("home/u/.cache/mozilla/firefox/abc.default-release/cache2/entries/E1", 5);
  root.writeFile("home/u/.cache/mozilla/firefox/abc.default-release/startupCache/s.bin", 5);
  // Chrome: a profile with its data and its GPU cache; the disk cache under ~/.cache.
  for (const char* name : {"Preferences", "History", "Cookies", "Login Data", "Bookmarks"}) {
    root.writeFile(std::string("home/u/.config/google-chrome/Default/") + name, 5);
  }
  root.writeFile("home/u/.config/google-chrome/Default/GPUCache/data_0", 5);
  // Local Storage and the Service Worker's storage stay, even though they sit inside the profile
  // next to GPUCache.
  root.writeFile("home/u/.config/google-chrome/Default/Local Storage/leveldb/x", 5);
  root.writeFile("home/u/.config/google-chrome/Default/Service Worker/CacheStorage/x", 5);
  // A shader cache beside the profiles rather than inside one is offered too.
  root.writeFile("home/u/.config/google-chrome/GrShaderCache/data_0", 5);
  root.writeFile("home/u/.config/google-chrome/NotAProfile/GPUCache/x", 5);  // no Preferences: not a profile
  root.writeFile("home/u/.cache/google-chrome/Default/Cache/Cache_Data/f_1", 5);
  root.writeFile("home/u/.cache/google-chrome/Default/Code Cache/js/index", 5);
  // A flatpak Brave and a snap Chromium.
  root.writeFile("home/u/.var/app/com.brave.Browser/cache/BraveSoftware/Brave-Browser/Default/Cache/x", 5);
  root.writeFile("home/u/snap/chromium/common/.cache/chromium/Default/Cache/x", 5);
  // In the snap's copy of the browser folders only the cache under .cache is offered; Preferences
  // and Cookies stay.
  root.writeFile("home/u/snap/chromium/common/chromium/Default/Preferences", 5);
  root.writeFile("home/u/snap/chromium/common/chromium/Default/Cookies", 5);

  // Candidates are grouped by the browser each one names in its group field.
  std::map<std::string, std::set<std::string>> byBrowser;
  for (const auto& c : browserCacheCandidates(places, directListing())) {
    byBrowser[c.group].insert(c.path.substr(root.path().size()));
  }
  EXPECT_EQ(byBrowser["firefox"], (std::set<std::string>{"/home/u/.cache/mozilla/firefox/abc.default-release/cache2",
                                                          "/home/u/.cache/mozilla/firefox/abc.default-release/startupCache"}));
  EXPECT_EQ(byBrowser["google-chrome"],
            (std::set<std::string>{"/home/u/.config/google-chrome/Default/GPUCache",
                                   "/home/u/.config/google-chrome/GrShaderCache",
                                   "/home/u/.cache/google-chrome/Default/Cache",
                                   "/home/u/.cache/google-chrome/Default/Code Cache"}));
  EXPECT_EQ(byBrowser["brave"],
            (std::set<std::string>{"/home/u/.var/app/com.brave.Browser/cache/BraveSoftware/Brave-Browser/Default/Cache"}));
  EXPECT_EQ(byBrowser["chromium"], (std::set<std::string>{"/home/u/snap/chromium/common/.cache/chromium/Default/Cache"}));
  // Exactly four groups: the folder without Preferences added none.
  EXPECT_EQ(byBrowser.size(), 4u);
}

TEST(BrowserCaches, ARunningBrowsersCachesAreLeftOnTheLiveSystem) {
  TempDir root;
  auto places = placesIn(root);
  root.writeFile("home/u/.config/chromium/Default/Preferences", 5);
  root.writeFile("home/u/.config/chromium/Default/GPUCache/x", 5);
  root.writeFile("home/u/.cache/chromium/Default/Cache/x", 5);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // The lock is a link whose target is host-pid; this one names this machine and this process, so
  // it counts as live.
  fs::create_symlink(std::string(host) + "-" + std::to_string(::getpid()), root / "home/u/.config/chromium/SingletonLock");
  EXPECT_TRUE(isProfileLockLive(root / "home/u/.config/chromium/SingletonLock"));
  places.live = true;
  // With live set, the running browser's caches are all held back: both the GPUCache in the
  // profile and the disk cache.
  EXPECT_TRUE(browserCacheCandidates(places, directListing()).empty());
  places.live = false;  // a prepared tree: nothing runs there
  // Not live: the same two folders are offered.
  EXPECT_EQ(browserCacheCandidates(places, directListing()).size(), 2u);

  // Another machine's lock, or a process that is gone, does not count.
  fs::create_symlink("elsewhere-1", root / "home/u/other");
  EXPECT_FALSE(isProfileLockLive(root / "home/u/other"));
  // The pid is beyond any Linux process id, so no process has it.
  fs::create_symlink("127.0.1.1:+999999999", root / "home/u/firefox-lock");
  EXPECT_FALSE(isProfileLockLive(root / "home/u/firefox-lock"));
}

TEST(UserCaches, ByNameExceptTheDesktopsAndOtherCategories) {
  TempDir root;
  const auto places = placesIn(root);
  // Desktop caches (fonts, shaders, thumbnails, indexes, sounds) and the browsers' and developer
  // tools' folders must not appear here; gnome-software, vlc and the stray file are what remains.
  for (const char* name : {"fontconfig/x", "mesa_shader_cache/x", "thumbnails/normal/x", "tracker3/x",
                           "ksycoca5_en_abc", "event-sound-cache.tdb.abc.x86_64-pc-linux-gnu", "pip/http/x",
                           "google-chrome/Default/Cache/x", "mozilla/firefox/p/cache2/x", "go-build/00/x",
                           "gnome-software/appstream/x", "vlc/art/x", "stray-file"}) {
    root.writeFile(std::string("home/u/.cache/") + name, 5);
  }
  // Flatpak applications' caches are scanned too and grouped under the application id, but a
  // desktop or browser cache inside them is still left out.
  root.writeFile("home/u/.var/app/org.gimp.GIMP/cache/gegl-0.4/x", 5);
  root.writeFile("home/u/.var/app/org.gimp.GIMP/cache/fontconfig/x", 5);
  root.writeFile("home/u/.var/app/org.mozilla.firefox/cache/mozilla/firefox/p/cache2/x", 5);
  // A link leading out of the cache is never offered.
  fs::create_symlink("/etc", root / "home/u/.cache/link-out");

  // The roots that other scanners cover are passed in so this scan leaves them to those
  // categories; thumbnails is added by hand.
  std::vector<std::string> others = browserCacheRoots(places);
  for (auto& r : developerCacheRoots(places)) others.push_back(r);
  others.push_back(places.cache + "/thumbnails");
  std::map<std::string, std::string> groups;
  for (const auto& c : userCacheCandidates(places, directListing(), others)) groups[c.path.substr(root.path().size())] = c.group;
  EXPECT_EQ(groups, (std::map<std::string, std::string>{
                        {"/home/u/.cache/gnome-software", "gnome-software"},
                        {"/home/u/.cache/vlc", "vlc"},
                        {"/home/u/.cache/stray-file", "stray-file"},
                        {"/home/u/.var/app/org.gimp.GIMP/cache/gegl-0.4", "org.gimp.GIMP"}}));
}

TEST(DeveloperCaches, ExistingFoldersOfEachToolNotLinks) {
  TempDir root;
  const auto places = placesIn(root);
  root.writeFile("home/u/.cache/pip/http/x", 5);
  root.writeFile("home/u/.npm/_cacache/index-v5/x", 5);
  root.writeFile("home/u/.npm/_logs/debug.log", 5);
  root.writeFile("home/u/.cargo/registry/cache/x.crate", 5);
  // Only each tool's cache folder is taken: cargo's bin, npm's _logs and Maven's settings file are
  // not caches, and Maven has no cache folder here at all.
  root.writeFile("home/u/.cargo/bin/cargo", 5);
  root.writeFile("home/u/.gradle/caches/x", 5);
  root.writeFile("home/u/.m2/settings.xml", 5);
  root.makeDir("home/u/.cache");
  // go-build exists only as a link, so no go candidate appears.
  fs::create_symlink(root / "home/u/.npm", root / "home/u/.cache/go-build");
  std::set<std::string> found;
  for (const auto& c : developerCacheCandidates(places)) found.insert(c.group + ":" + c.path.substr(root.path().size()));
  EXPECT_EQ(found, (std::set<std::string>{"pip:/home/u/.cache/pip", "npm:/home/u/.npm/_cacache",
                                          "cargo:/home/u/.cargo/registry/cache", "gradle:/home/u/.gradle/caches"}));
}

// A cache reached through a link (~/.gradle moved to another disk and linked back) is
// one the remover, which follows no link on the way, could never remove: it is not
// offered.
TEST(DeveloperCaches, NoneReachedThroughALink) {
  TempDir root;
  const auto places = placesIn(root);
  root.writeFile("elsewhere/gradle/caches/x", 5);
  root.writeFile("home/u/.cache/pip/http/x", 5);
  fs::create_symlink(root / "elsewhere/gradle", root / "home/u/.gradle");
  std::set<std::string> found;
  for (const auto& c : developerCacheCandidates(places)) found.insert(c.path.substr(root.path().size()));
  EXPECT_EQ(found, (std::set<std::string>{"/home/u/.cache/pip"}));
}

TEST(SnapRevisions, EveryRevisionButTheCurrentWithItsCommand) {
  // A parsed name gives the instance, with an optional key after an underscore, and a revision of
  // digits or x followed by digits; a name made only of digits is refused, one merely starting
  // with a digit is not.
  const std::pair<const char*, std::optional<std::pair<std::string, std::string>>> names[] = {
      {"firefox_3026.snap", std::pair{"firefox", "3026"}},
      {"firefox_work_12.snap", std::pair{"firefox_work", "12"}},
      {"hello_x1.snap", std::pair{"hello", "x1"}},
      {"firefox_3026.snap.partial", std::nullopt},
      {"firefox.snap", std::nullopt},
      {"_12.snap", std::nullopt},
      {"core_abc.snap", std::nullopt},
      // Names snapd never gives, which snap's argument vector would read as options or
      // refuse: a leading hyphen above all.
      {"-rf_1.snap", std::nullopt},
      {"--purge_3.snap", std::nullopt},
      {"firefox_-x_3.snap", std::nullopt},
      {"Firefox_1.snap", std::nullopt},
      {"fire--fox_1.snap", std::nullopt},
      {"firefox-_1.snap", std::nullopt},
      {"1234_1.snap", std::nullopt},
      {"fire fox_1.snap", std::nullopt},
      {"firefox_toolongakey_1.snap", std::nullopt},
      {"0ad_12.snap", std::pair{"0ad", "12"}},
  };
  // Presence is compared first; the parsed parts are compared only when both sides hold a value.
  for (const auto& [name, parsed] : names) {
    auto got = parseSnapFileName(name);
    EXPECT_EQ(got.has_value(), parsed.has_value()) << name;
    if (got && parsed) {
      EXPECT_EQ(std::pair(got->instance, got->revision), *parsed) << name;
    }
  }

  TempDir root;
  // Only firefox has two revisions; core22's single file is its current one, and broken has no
  // current link.
  for (const char* file : {"firefox_3026.snap", "firefox_3068.snap", "core22_1380.snap", "broken_5.snap"}) {
    root.writeFile(std::string("var/lib/snapd/snaps/") + file, 4096);
  }
  // A download still under partial/ is never offered.
  root.writeFile("var/lib/snapd/snaps/partial/firefox_3100.snap", 4096);
  root.makeDir("snap/firefox/3068");
  fs::create_symlink("3068", root / "snap/firefox/current");
  root.makeDir("snap/core22/1380");
  fs::create_symlink("1380", root / "snap/core22/current");
  // "broken" has no current link: nothing of it is offered. Nor is a file whose name
  // would reach snap as an option, whatever /snap holds.
  root.writeFile("var/lib/snapd/snaps/--purge_1.snap", 4096);
  root.makeDir("snap/--purge/2");
  fs::create_symlink("2", root / "snap/--purge/current");
  // The one result is firefox 3026, since current points at 3068.
  auto found = snapRevisionCandidates(placesIn(root), directListing());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, root / "var/lib/snapd/snaps/firefox_3026.snap");
  // The command names the revision explicitly, and removing it needs root.
  EXPECT_EQ(found[0].command, (std::vector<std::string>{"snap", "remove", "--revision=3026", "firefox"}));
  EXPECT_TRUE(found[0].needsRoot);
}

namespace {

// A deployed flatpak ref with its metadata.
void deploy(const TempDir& root, const std::string& installation, const std::string& kind, const std::string& ref,
            const std::string& metadata) {
  const std::string folder = installation + "/" + kind + "/" + ref;
  root.writeFile(folder + "/abc123/metadata", metadata);
  fs::create_symlink("abc123", root / folder + "/active");
}

}  // namespace

TEST(FlatpakRuntimes, OnlyThoseNoApplicationUsesWhateverTheWay) {
  TempDir root;
  const auto places = placesIn(root);
  const std::string system = "var/lib/flatpak";
  // GIMP runs on the 45 platform, builds with the 45 SDK, and opens a plugin extension point at
  // version 2-40.
  deploy(root, system, "app", "org.gimp.GIMP/x86_64/stable",
         "[Application]\nname=org.gimp.GIMP\nruntime=org.gnome.Platform/x86_64/45\nsdk=org.gnome.Sdk/x86_64/45\n"
         "[Extension org.gimp.GIMP.Plugin]\ndirectory=extensions\nversion=2-40\n");
  // The platform's own extension points pull in the GL driver, under either listed version, and
  // the locale extension.
  deploy(root, system, "runtime", "org.gnome.Platform/x86_64/45",
         "[Runtime]\nname=org.gnome.Platform\n[Extension org.freedesktop.Platform.GL]\nversions=23.08;23.08-extra\n"
         "[Extension org.gnome.Platform.Locale]\ndirectory=share/runtime/locale\n");
  deploy(root, system, "runtime", "org.gnome.Sdk/x86_64/45", "[Runtime]\nname=org.gnome.Sdk\n");
  deploy(root, system, "runtime", "org.gnome.Platform.Locale/x86_64/45",
         "[Runtime]\nname=org.gnome.Platform.Locale\n[ExtensionOf]\nref=runtime/org.gnome.Platform/x86_64/45\n");
  deploy(root, system, "runtime", "org.freedesktop.Platform.GL.default/x86_64/23.08",
         "[Runtime]\nname=org.freedesktop.Platform.GL.default\n");
  // Tied to GIMP by ExtensionOf at the version GIMP asks for, so it is kept while GIMP is
  // installed.
  deploy(root, system, "runtime", "org.gimp.GIMP.Plugin.Resynthesizer/x86_64/2-40",
         "[Runtime]\nname=org.gimp.GIMP.Plugin.Resynthesizer\n[ExtensionOf]\nref=app/org.gimp.GIMP/x86_64/stable\n");
  // Unused: an older platform and its locale, and a runtime whose metadata is unreadable (kept).
  deploy(root, system, "runtime", "org.gnome.Platform/x86_64/44", "[Runtime]\nname=org.gnome.Platform\n");
  deploy(root, system, "runtime", "org.gnome.Platform.Locale/x86_64/44",
         "[Runtime]\nname=org.gnome.Platform.Locale\n[ExtensionOf]\nref=runtime/org.gnome.Platform/x86_64/44\n");
  deploy(root, system, "runtime", "org.example.Odd/x86_64/1", "not a key file [");
  // The user's own installation: an unused runtime there goes without root.
  deploy(root, "home/u/.local/share/flatpak", "runtime", "org.kde.Platform/x86_64/5.15-23.08", "[Runtime]\nname=org.kde.Platform\n");
  std::set<std::string> found;
  for (const auto& c : unusedFlatpakRuntimes(places, directListing())) {
    // command[2] holds the installation option, --system or --user; only system ones need root.
    found.insert(c.path.substr(root.path().size()) + " " + c.command[2] + (c.needsRoot ? " root" : ""));
  }
  // Everything GIMP reaches by runtime, sdk, extension point or ExtensionOf is kept; only 44 and
  // its locale, plus the user's unused KDE runtime, are offered.
  EXPECT_EQ(found, (std::set<std::string>{"/var/lib/flatpak/runtime/org.gnome.Platform/x86_64/44 --system root",
                                          "/var/lib/flatpak/runtime/org.gnome.Platform.Locale/x86_64/44 --system root",
                                          "/home/u/.local/share/flatpak/runtime/org.kde.Platform/x86_64/5.15-23.08 --user"}));

  // Another user's application on the system's 44 keeps it, and its locale.
  deploy(root, "home/bob/.local/share/flatpak", "app", "org.example.Old/x86_64/stable",
         "[Application]\nruntime=org.gnome.Platform/x86_64/44\n");
  // An application in another home's installation that runs on 44 keeps 44 and, through
  // ExtensionOf, its locale.
  found.clear();
  for (const auto& c : unusedFlatpakRuntimes(places, directListing())) found.insert(c.path.substr(root.path().size()));
  EXPECT_EQ(found, (std::set<std::string>{"/home/u/.local/share/flatpak/runtime/org.kde.Platform/x86_64/5.15-23.08"}));
}

// Other users' installations are read to know which system runtimes their
// applications use: a FIFO planted there as an application's metadata neither holds
// the scan up nor frees the runtimes that application might use; nor does metadata
// that cannot be read.
TEST(FlatpakRuntimes, AnApplicationNotReadKeepsEveryRuntimeItMightUse) {
  TempDir root;
  const auto places = placesIn(root);
  deploy(root, "var/lib/flatpak", "runtime", "org.gnome.Platform/x86_64/44", "[Runtime]\nname=org.gnome.Platform\n");
  deploy(root, "home/u/.local/share/flatpak", "runtime", "org.kde.Platform/x86_64/5.15-23.08",
         "[Runtime]\nname=org.kde.Platform\n");
  // Runs the scan and returns the offered paths under the root.
  auto offered = [&] {
    std::set<std::string> found;
    for (const auto& c : unusedFlatpakRuntimes(places, directListing())) found.insert(c.path.substr(root.path().size()));
    return found;
  };
  const std::string system = "/var/lib/flatpak/runtime/org.gnome.Platform/x86_64/44";
  const std::string own = "/home/u/.local/share/flatpak/runtime/org.kde.Platform/x86_64/5.15-23.08";
  // Before any other installation exists, both runtimes are offered.
  ASSERT_EQ(offered(), (std::set<std::string>{system, own}));

  const std::string fifo = root / "home/mallory/.local/share/flatpak/app/org.example.Trap/x86_64/stable/abc/metadata";
  fs::create_directories(fs::path(fifo).parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("abc", fs::path(fifo).parent_path().parent_path() / "active");
  // The scan runs on its own thread so that a scan blocked on the FIFO is noticed within ten
  // seconds instead of hanging the test.
  auto scan = std::async(std::launch::async, offered);
  if (scan.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Lets a reader blocked in open() go, so the test fails instead of hanging.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Opening a FIFO for writing without blocking fails when no reader waits, so the descriptor is
    // closed only when the open succeeded.
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "the scan waited on a FIFO planted as metadata";
  }
  // The application in the other home cannot be read, so the system runtime it might use is kept;
  // the user's own runtime is still offered.
  EXPECT_EQ(scan.get(), (std::set<std::string>{own}));

  fs::remove(fifo);
  // A regular file with broken metadata has the same effect as the FIFO.
  root.writeFile("home/mallory/.local/share/flatpak/app/org.example.Trap/x86_64/stable/abc/metadata", "[Application\n");
  EXPECT_EQ(offered(), (std::set<std::string>{own}));
  // One of the user's own applications not read may use the user's runtimes too.
  fs::remove_all(root / "home/mallory");
  // The user's own unreadable application might use the runtimes of either installation, so
  // nothing at all is offered.
  deploy(root, "home/u/.local/share/flatpak", "app", "org.example.Mine/x86_64/stable", "not a key file [");
  EXPECT_EQ(offered(), (std::set<std::string>{}));
}
