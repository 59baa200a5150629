// How every report shows a path: inside the home folder as "~/…", inside the volume
// given with --root as the path on that volume ("/Library/Caches/…", which the
// commands read back the same way under the same --root), anything else as it is.
#pragma once

#include <string>
#include <string_view>

namespace tw::cli {

class PathDisplay {
 public:
  // `root` empty (or "/") for the live system; `home` the home folder in use. Both
  // absolute; trailing slashes are ignored.
  PathDisplay(std::string root, std::string home);

  // `path` (raw bytes; a relative one is taken from the working folder) as reports
  // show it, before printableText().
  std::string show(std::string_view path) const;
  // `path` as a command argument under the same --root: the volume path, never "~"
  // (the shell would expand it to the real home folder).
  std::string argument(std::string_view path) const;

  const std::string& root() const { return _root; }
  const std::string& home() const { return _home; }

 private:
  std::string _root;  // without a trailing slash; empty for the live system
  std::string _home;
};

}  // namespace tw::cli
