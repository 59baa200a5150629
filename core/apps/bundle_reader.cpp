/*
 * Opens a folder as a bundle with stat checks and the text values of its Info.plist, and derives
 * display names from path text. openBundle picks the desktop or the flat layout by whether
 * Contents/Info.plist exists, then sets identifier and executablePath only when they are present.
 * displayName only requires the path to exist; the rest works on the text.
 */
#include "core/apps/bundle_reader.h"

#include <sys/stat.h>

#include "core/apps/property_list.h"

namespace tw {
namespace {

// With directory false, anything that is not a folder counts, and stat follows links.
bool exists(const std::string& path, bool directory) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return directory ? S_ISDIR(st.st_mode) : !S_ISDIR(st.st_mode);
}

// Trailing slashes are dropped first, so "/A/B.app/" gives "B.app".
std::string lastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX only when both hex digits are present and valid: "%41" becomes "A", while "%zz" or a
// "%4" at the end stays as written.
std::string removingPercentEncoding(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::optional<BundleContents> openBundle(const std::string& path) {
  if (!exists(path, true)) return std::nullopt;
  BundleContents bundle;
  bundle.path = path;
  // A desktop bundle keeps everything in Contents; a flat mobile bundle at its top.
  std::string contents = path + "/Contents";
  // The layout is flat when Contents/Info.plist is absent or is a folder.
  bool flat = !exists(contents + "/Info.plist", false);
  auto info = readPropertyListStrings(flat ? path + "/Info.plist" : contents + "/Info.plist");
  // A folder whose dictionary cannot be read is not a bundle.
  if (!info) return std::nullopt;
  bundle.info = std::move(*info);
  if (auto id = bundle.info.find("CFBundleIdentifier"); id != bundle.info.end() && !id->second.empty()) {
    bundle.identifier = id->second;
  }
  // The executable named in the dictionary, else one named like the bundle.
  std::string executable;
  if (auto name = bundle.info.find("CFBundleExecutable"); name != bundle.info.end() && !name->second.empty()) {
    executable = name->second;
  } else {
    // Fallback from the folder name: "Foo.app" gives "Foo", and dot > 0 keeps a name like
    // ".hidden" whole.
    executable = lastComponent(path);
    if (auto dot = executable.rfind('.'); dot != std::string::npos && dot > 0) executable.resize(dot);
  }
  // Names holding a slash, or "." or "..", are refused, so the candidate path stays inside the
  // bundle's executable folder.
  if (executable.find('/') == std::string::npos && executable != ".." && executable != ".") {
    std::string candidate = flat ? path + "/" + executable : contents + "/MacOS/" + executable;
    if (exists(candidate, false)) bundle.executablePath = candidate;
  }
  return bundle;
}

std::optional<std::string> displayName(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link that points nowhere still gets a name.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  std::string name = lastComponent(path);
  // The size check strips ".app" only when something precedes it: "X.app" gives "X", ".app" stays.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
  return removingPercentEncoding(name);
}

}  // namespace tw
