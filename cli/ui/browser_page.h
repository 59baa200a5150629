// Opening the page in the person's browser without showing its secret to another
// user of the machine. A program's arguments are public (/proc/PID/cmdline), and so
// would be the address given to xdg-open and, through it, to the browser. Instead the
// address goes into a small page that sends the browser on to it, in a file only its
// owner can read, in a folder only its owner can write; xdg-open is given that file.
#pragma once

#include <memory>
#include <string>

namespace tw::cli::ui {

class BrowserPage {
 public:
  // Writes the page for `address` into the user's runtime folder ($XDG_RUNTIME_DIR),
  // or else the cache folder's "tidewell" ($XDG_CACHE_HOME or ~/.cache), each used
  // only when it is a real folder of ours that no one else can write. None, with
  // `error` set, when there is no such folder or the file cannot be written.
  static std::unique_ptr<BrowserPage> write(const std::string& address, std::string* error);
  // Removes the file.
  ~BrowserPage();
  BrowserPage(const BrowserPage&) = delete;
  BrowserPage& operator=(const BrowserPage&) = delete;

  const std::string& path() const { return _path; }
  // Starts xdg-open on the file's URL. False, with `error` set, when it cannot start.
  bool open(std::string* error) const;

 private:
  explicit BrowserPage(std::string path) : _path(std::move(path)) {}
  std::string _path;
};

}  // namespace tw::cli::ui
