#include "cli/ui/browser_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/support/treemap.h"
#include "platform/locations.h"
#include "platform/process.h"

namespace tw::cli::ui {
namespace {

// A folder that is no link, belongs to us and that no one else can write: what is
// written there cannot be swapped by another user.
bool isPrivateFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The folder the page goes into, or empty.
std::string pageFolder() {
  if (const std::string runtime = environment("XDG_RUNTIME_DIR"); isPrivateFolder(runtime)) return runtime;
  std::string cache = environment("XDG_CACHE_HOME");
  if (cache.empty() || cache.front() != '/') {
    const std::string home = environment("HOME");
    if (home.empty() || home.front() != '/') return {};
    cache = home + "/.cache";
  }
  ::mkdir(cache.c_str(), 0700);
  const std::string folder = cache + "/tidewell";
  ::mkdir(folder.c_str(), 0700);
  return isPrivateFolder(folder) ? folder : std::string();
}

// The file URL of `path`, every byte but the unreserved ones and "/" percent-encoded.
std::string fileURL(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

}  // namespace

std::unique_ptr<BrowserPage> BrowserPage::write(const std::string& address, std::string* error) {
  const std::string folder = pageFolder();
  if (folder.empty()) {
    if (error) *error = "no private folder to hand the address to the browser";
    return nullptr;
  }
  std::string name = folder + "/tidewell-ui-XXXXXX.html";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // Created new (never an existing file or link), readable by us alone.
  const int fd = ::mkostemps(buffer.data(), 5, O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot write in " + folder + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<BrowserPage> page(new BrowserPage(buffer.data()));
  const std::string link = xmlText(address);
  const std::string html = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0;url=" +
                           link + "\">\n<title>Tidewell</title>\n<p><a href=\"" + link + "\">Open Tidewell</a></p>\n";
  std::size_t written = 0;
  while (written < html.size()) {
    const ssize_t n = ::write(fd, html.data() + written, html.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const int closed = ::close(fd);
  if (written != html.size() || closed != 0) {
    if (error) *error = "cannot write " + page->_path;
    return nullptr;  // the page's destructor removes what was written
  }
  return page;
}

BrowserPage::~BrowserPage() { ::unlink(_path.c_str()); }

bool BrowserPage::open(std::string* error) const {
  return platform::spawnDetached(platform::SystemPrograms::path("xdg-open"), {fileURL(_path)}, std::nullopt, error);
}

}  // namespace tw::cli::ui
