// Files with sizes, files attributed to applications, and the scanners' result records.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/foundation/case_insensitive_string.h"
#include "platform/byte_count_formatter.h"
#include "platform/url.h"

namespace tw {

using platform::URL;

// Anything that is a file with a size.
class FileProtocol {
 public:
  virtual ~FileProtocol() = default;
  virtual const URL& url() const = 0;
  virtual std::int64_t size() const = 0;
  std::string sizeString() const { return platform::formatByteCount(size()); }
};

class AppFile;

// The category of an application's file.
class AppFileKind {
 public:
  enum class Case { other, log, cache, container, support, preference, cookie, library,
                    loginItems, crashReports, plugins, shared, preferencePanes };

  constexpr AppFileKind(Case c = Case::other) : _case(c) {}  // NOLINT
  static AppFileKind other(std::string text) {
    AppFileKind k(Case::other);
    k._text = std::move(text);
    return k;
  }
  Case kind() const { return _case; }
  // The text of `other`; empty for every other case.
  const std::string& otherText() const { return _text; }
  // The case name ("cache", "loginItems", ...), or the text for `other`.
  std::string name() const;

  friend bool operator==(const AppFileKind& a, const AppFileKind& b) {
    return a._case == b._case && (a._case != Case::other || a._text == b._text);
  }

 private:
  Case _case;
  std::string _text;
};

// One identity of an installed application.
struct MacAppID {
  enum class Case { bundleID, bundleName, organization };
  Case kind;
  CaseInsensitiveString value;
  static MacAppID bundleID(CaseInsensitiveString v) { return {Case::bundleID, std::move(v)}; }
  static MacAppID bundleName(CaseInsensitiveString v) { return {Case::bundleName, std::move(v)}; }
  static MacAppID organization(CaseInsensitiveString v) { return {Case::organization, std::move(v)}; }
};

// The owner of an AppFile: an installed application by one of its identities, or an
// application known only by an identifier.
struct App {
  enum class Case { macApp, app };
  Case kind;
  MacAppID macAppID;        // for macApp
  CaseInsensitiveString id; // for app
  static App macApp(MacAppID id) { return {Case::macApp, std::move(id), {}}; }
  static App app(CaseInsensitiveString id) {
    return {Case::app, MacAppID::bundleID(CaseInsensitiveString()), std::move(id)};
  }
  // The carried identity text.
  const CaseInsensitiveString& text() const { return kind == Case::macApp ? macAppID.value : id; }
};

class File final : public FileProtocol {
 public:
  File(URL url, std::int64_t size, std::uint32_t linkCount = 1)
      : _url(std::move(url)), _size(size), _linkCount(linkCount) {}
  const URL& url() const override { return _url; }
  std::int64_t size() const override { return _size; }
  // How many names the file's data has, where the producer knows it: above 1, other
  // names share the data and removing this one frees nothing. Not part of equality.
  std::uint32_t linkCount() const { return _linkCount; }
  AppFile toAppFile(AppFileKind kind) const;
  // Equality and hash use the URL only.
  friend bool operator==(const File& a, const File& b) { return a._url == b._url; }

 private:
  URL _url;
  std::int64_t _size;
  std::uint32_t _linkCount;
};

class AppFile final : public FileProtocol {
 public:
  AppFile(URL url, AppFileKind kind, App owner, std::int64_t size = 0)
      : _url(std::move(url)), _size(size), _kind(std::move(kind)), _owner(std::move(owner)) {}
  const URL& url() const override { return _url; }
  std::int64_t size() const override { return _size; }
  void setSize(std::int64_t size) { _size = size; }
  const AppFileKind& kind() const { return _kind; }
  const App& owner() const { return _owner; }
  AppFile copyWith(AppFileKind kind) const { return AppFile(_url, std::move(kind), _owner, _size); }

 private:
  URL _url;
  std::int64_t _size;
  AppFileKind _kind;
  App _owner;
};

inline AppFile File::toAppFile(AppFileKind kind) const {
  return AppFile(_url, std::move(kind), App::macApp(MacAppID::bundleID(CaseInsensitiveString())), _size);
}

// The result of a scan for one group of applications.
struct AppFileSet {
  std::vector<File> apps;
  std::vector<AppFile> files;
  // Files the group's rules find that other installed applications use too (its
  // vendor's shared folders while another of the vendor's applications remains, a
  // helper another application embeds as well): listed apart, never removed with it.
  std::vector<AppFile> sharedFiles;
  AppFileSet(std::vector<File> apps, std::vector<AppFile> files, std::vector<AppFile> sharedFiles = {})
      : apps(std::move(apps)), files(std::move(files)), sharedFiles(std::move(sharedFiles)) {}
};

struct MacAppJunkFile {
  URL appURL;
  CaseInsensitiveString bundleID;
  std::vector<AppFile> files;
};

struct AppJunkFile {
  CaseInsensitiveString id;
  std::vector<AppFile> files;
};

}  // namespace tw

template <>
struct std::hash<tw::File> {
  std::size_t operator()(const tw::File& f) const noexcept { return std::hash<tw::URL>{}(f.url()); }
};

template <>
struct std::hash<tw::AppFileKind> {
  std::size_t operator()(const tw::AppFileKind& k) const noexcept {
    std::size_t h = static_cast<std::size_t>(k.kind());
    if (k.kind() == tw::AppFileKind::Case::other) h ^= std::hash<std::string>{}(k.otherText()) * 31;
    return h;
  }
};
