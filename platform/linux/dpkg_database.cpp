/*
 * Reads dpkg's status file into one DebianPackage per stanza and answers questions about those
 * packages: which installed package has or provides a name, which installed packages would break
 * without one, and which package's file list holds a path. parse builds the packages vector and
 * two indexes that point into it by position, one for installed names and one for provided virtual
 * names, counting only installed packages. File lists are read lazily: readLists loads each
 * installed package's list text once, and owner then builds one of two path indexes whose
 * string_view keys point into those texts.
 */
#include "platform/linux/dpkg_database.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "platform/regular_file.h"

namespace tw::platform {
namespace {

// Far above any real status file (a few MB for thousands of packages) or file list.
constexpr std::size_t kMaximumStatusSize = 512u << 20;
constexpr std::size_t kMaximumListSize = 64u << 20;

// Strips spaces, tabs and carriage returns at both ends, so status files with CRLF line ends parse
// like plain ones.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Splits on spaces and tabs and drops the empty pieces between adjacent separators, so "a  b"
// gives {a, b}.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// Calls visit with each line, without its newline. A final newline yields no trailing empty line,
// but a blank line in the middle is passed as empty, which parseStatus takes as the end of a
// stanza.
template <class F>
void forEachLine(std::string_view text, F&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

// One stanza's fields: the first line's value, continuation lines kept after a newline.
void applyField(DebianPackage& package, std::string_view key, std::string_view value,
                const std::vector<std::string_view>& continuation) {
  if (key == "Package") {
    package.name = value;
  } else if (key == "Architecture") {
    package.architecture = value;
  } else if (key == "Version") {
    package.version = value;
  } else if (key == "Status") {
    // Status is three words such as "install ok installed", giving want install and state
    // installed. Any other word count leaves both empty, so isInstalled is false.
    auto parts = words(value);
    if (parts.size() == 3) {
      package.want = parts[0];
      package.state = parts[2];
    }
  } else if (key == "Essential") {
    package.essential = value == "yes";
  } else if (key == "Priority") {
    package.priority = value;
  } else if (key == "Multi-Arch") {
    package.multiArchSame = value == "same";
  } else if (key == "Installed-Size") {
    std::int64_t kib = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), kib);
    // Accepts only a whole non-negative number below INT64_MAX / 1024, so the product in bytes
    // cannot overflow; "2048" becomes 2097152. Anything else leaves installedSize empty.
    if (error == std::errc() && end == value.data() + value.size() && kib >= 0 && kib < (INT64_MAX >> 10)) {
      package.installedSize = kib * 1024;
    }
  } else if (key == "Depends") {
    package.depends = value;
  } else if (key == "Pre-Depends") {
    package.preDepends = value;
  } else if (key == "Provides") {
    package.provides = value;
  } else if (key == "Conffiles") {
    // Each continuation line starts with a path followed by a hash; only a first word beginning
    // with '/' is kept.
    for (auto line : continuation) {
      auto parts = words(line);
      if (!parts.empty() && parts.front().front() == '/') package.conffiles.emplace_back(parts.front());
    }
  }
}

// Lines are taken in order. A field line ends the previous field and starts a new key, an indented
// line adds to the current field's continuation, and a blank line ends the stanza.
std::vector<DebianPackage> parseStatus(std::string_view text) {
  std::vector<DebianPackage> packages;
  DebianPackage current;
  std::string_view key, value;
  std::vector<std::string_view> continuation;
  auto endField = [&] {
    if (!key.empty()) applyField(current, key, value, continuation);
    key = {};
    value = {};
    continuation.clear();
  };
  auto endStanza = [&] {
    endField();
    // A stanza without a Package field is dropped.
    if (!current.name.empty()) packages.push_back(std::move(current));
    current = DebianPackage();
  };
  forEachLine(text, [&](std::string_view line) {
    if (trimmed(line).empty()) {
      endStanza();
    } else if (line.front() == ' ' || line.front() == '\t') {
      // Indented lines that come before any field are ignored.
      if (!key.empty()) continuation.push_back(trimmed(line));
    } else {
      endField();
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return;  // not a field: ignored
      key = trimmed(line.substr(0, colon));
      value = trimmed(line.substr(colon + 1));
    }
  });
  // Closes the last stanza, which need not end with a blank line.
  endStanza();
  return packages;
}

// "name:arch (>= 1) [amd64] <!nocheck>" → "name".
std::string relationName(std::string_view alternative) {
  // Cuts at the first space, tab, '(', ':', '[' or '<', so the version, architecture qualifier and
  // restrictions are dropped. A blank alternative gives an empty name.
  alternative = trimmed(alternative);
  std::size_t end = alternative.find_first_of(" \t(:[<");
  return std::string(alternative.substr(0, end));
}

}  // namespace

bool DebianPackage::isInstalled() const { return !state.empty() && state != "not-installed" && state != "config-files"; }

// Splits on commas into clauses and each clause on bars into alternatives. The <= bounds make sure
// the piece after the last separator is visited. Clauses whose alternatives all come out empty are
// skipped, so an empty field gives no clauses.
std::vector<std::vector<std::string>> relationClauses(std::string_view field) {
  std::vector<std::vector<std::string>> clauses;
  std::size_t start = 0;
  while (start <= field.size()) {
    std::size_t comma = field.find(',', start);
    if (comma == std::string_view::npos) comma = field.size();
    std::string_view clause = field.substr(start, comma - start);
    std::vector<std::string> alternatives;
    std::size_t at = 0;
    while (at <= clause.size()) {
      std::size_t bar = clause.find('|', at);
      if (bar == std::string_view::npos) bar = clause.size();
      std::string name = relationName(clause.substr(at, bar - at));
      if (!name.empty()) alternatives.push_back(std::move(name));
      at = bar + 1;
    }
    if (!alternatives.empty()) clauses.push_back(std::move(alternatives));
    start = comma + 1;
  }
  return clauses;
}

std::shared_ptr<DpkgDatabase> DpkgDatabase::read(const SystemTree& tree) {
  auto status = tree.resolveSystemPath("/var/lib/dpkg/status");
  // A missing status file, or one readRegularFile refuses, yields an empty database rather than an
  // error.
  std::optional<std::string> text = status ? readRegularFile(*status, kMaximumStatusSize) : std::nullopt;
  if (!text) return std::make_shared<DpkgDatabase>();
  auto info = tree.resolveSystemPath("/var/lib/dpkg/info");
  // Without an info folder the database still answers questions about names, but listText then
  // finds no lists.
  return parse(*text, info.value_or(std::string()));
}

std::shared_ptr<DpkgDatabase> DpkgDatabase::parse(std::string_view statusText, std::string infoFolder) {
  auto database = std::make_shared<DpkgDatabase>();
  database->_packages = parseStatus(statusText);
  database->_infoFolder = std::move(infoFolder);
  for (std::size_t i = 0; i < database->_packages.size(); ++i) {
    const DebianPackage& package = database->_packages[i];
    // Only installed packages enter the indexes, so a package left with only its config files
    // neither satisfies nor provides anything.
    if (!package.isInstalled()) continue;
    // emplace keeps the first index for a name, so when a package is listed for several
    // architectures the earliest stanza wins.
    database->_installedByName.emplace(package.name, i);
    for (const auto& clause : relationClauses(package.provides)) {
      // Provides is parsed with the relation syntax, so "x (= 1)" registers x.
      for (const auto& name : clause) database->_providers[name].push_back(i);
    }
  }
  return database;
}

const DebianPackage* DpkgDatabase::installed(std::string_view name) const {
  auto found = _installedByName.find(std::string(name));
  return found == _installedByName.end() ? nullptr : &_packages[found->second];
}

bool DpkgDatabase::isInstalledName(std::string_view name) const {
  return installed(name) != nullptr || _providers.count(std::string(name)) > 0;
}

std::vector<std::string> DpkgDatabase::dependents(const DebianPackage& package) const {
  // What the package answers to: its name and every virtual name it provides.
  std::set<std::string> names{package.name};
  // A package that provides "mail-transport-agent" answers to both its own name and that virtual
  // name.
  for (const auto& clause : relationClauses(package.provides)) names.insert(clause.begin(), clause.end());
  // Identity is compared by address, so package must be an element of _packages for the checks
  // against self to exclude it.
  const DebianPackage* self = &package;

  // Whether `name` is satisfied by an installed package other than the one going away.
  auto satisfiedWithout = [&](const std::string& name) {
    for (std::size_t i = 0; i < _packages.size(); ++i) {
      const DebianPackage& other = _packages[i];
      // Any other installed package with that name counts, including another architecture of the
      // same package.
      if (&other == self || !other.isInstalled()) continue;
      if (other.name == name) return true;
    }
    if (auto providers = _providers.find(name); providers != _providers.end()) {
      for (std::size_t index : providers->second) {
        // _providers holds only installed packages, so no isInstalled check is needed here.
        if (&_packages[index] != self) return true;
      }
    }
    return false;
  };

  std::set<std::string> needing;
  for (const auto& other : _packages) {
    // Other architectures of the same package are never reported as its dependents.
    if (&other == self || !other.isInstalled() || other.name == package.name) continue;
    for (const std::string* field : {&other.depends, &other.preDepends}) {
      for (const auto& clause : relationClauses(*field)) {
        const bool mentions = std::any_of(clause.begin(), clause.end(), [&](const std::string& n) { return names.count(n); });
        if (!mentions) continue;
        // Example: b Depends on "x | y", where x is this package. If another installed package is
        // named x or y, or provides either, b stays; otherwise b is listed.
        const bool otherwiseMet = std::any_of(clause.begin(), clause.end(), satisfiedWithout);
        if (!otherwiseMet) needing.insert(other.name);
      }
    }
  }
  // The std::set already makes the names sorted and unique.
  return {needing.begin(), needing.end()};
}

std::optional<std::string> DpkgDatabase::listText(const DebianPackage& package) const {
  if (_infoFolder.empty()) return std::nullopt;
  // A package that may be installed for several architectures has its architecture in
  // the list's name; the others, most of them, not.
  const std::string plain = _infoFolder + "/" + package.name + ".list";
  const std::string qualified = _infoFolder + "/" + package.name + ":" + package.architecture + ".list";
  // A Multi-Arch: same libc6 for amd64 tries libc6:amd64.list first, then libc6.list. Other
  // packages try the plain name first.
  const bool qualifiedFirst = package.multiArchSame && !package.architecture.empty();
  if (auto text = readRegularFile(qualifiedFirst ? qualified : plain, kMaximumListSize)) return text;
  // Without an architecture the qualified name would be "name:.list", so it is not tried.
  if (package.architecture.empty()) return std::nullopt;
  return readRegularFile(qualifiedFirst ? plain : qualified, kMaximumListSize);
}

std::vector<std::string> DpkgDatabase::files(const DebianPackage& package) const {
  std::vector<std::string> paths;
  if (auto text = listText(package)) {
    forEachLine(*text, [&](std::string_view line) {
      line = trimmed(line);
      if (!line.empty() && line.front() == '/') paths.emplace_back(line);
    });
  }
  return paths;
}

void DpkgDatabase::readLists() const {
  // call_once makes the read happen once, even when owner is called concurrently. _lists is filled
  // before any index borrows its strings and is not changed afterwards, so the string_view keys
  // stay valid.
  std::call_once(_listsRead, [this] {
    for (std::size_t i = 0; i < _packages.size(); ++i) {
      if (!_packages[i].isInstalled()) continue;
      if (auto text = listText(_packages[i])) _lists.emplace_back(std::move(*text), i);
    }
  });
}

void DpkgDatabase::index(std::unordered_map<std::string_view, std::size_t>& index, std::string_view part) const {
  for (const auto& [text, packageIndex] : _lists) {
    // A list that does not contain part anywhere is skipped without being split into lines.
    if (!part.empty() && text.find(part) == std::string::npos) continue;
    // A named copy: clang before 16 cannot capture a structured binding in a lambda.
    const std::size_t package = packageIndex;
    forEachLine(text, [&](std::string_view line) {
      line = trimmed(line);
      // A trailing slash is dropped so that folders match either spelling, but "/" itself is kept.
      if (line.size() > 1 && line.back() == '/') line.remove_suffix(1);
      if (line.empty() || line.front() != '/') return;
      // emplace keeps the first package for a path that several lists share, such as /usr.
      if (part.empty() || line.find(part) != std::string_view::npos) index.emplace(line, package);
    });
  }
}

const DebianPackage* DpkgDatabase::owner(std::string_view systemPath) const {
  constexpr std::string_view applications = "/applications/";
  readLists();
  // Any path containing /applications/ is looked up only in the smaller index. That index holds
  // every list line containing the part, so no match is lost.
  const bool inApplications = systemPath.find(applications) != std::string_view::npos;
  if (inApplications) {
    std::call_once(_applicationsIndexed, [this, applications] { index(_applicationOwners, applications); });
  } else {
    std::call_once(_allIndexed, [this] {
      std::size_t lines = 0;
      // Reserving room for one entry per line avoids rehashing while every line is inserted.
      for (const auto& list : _lists) lines += static_cast<std::size_t>(std::count(list.first.begin(), list.first.end(), '\n'));
      _owners.reserve(lines);
      index(_owners, {});
    });
  }
  const auto& owners = inApplications ? _applicationOwners : _owners;
  auto found = owners.find(systemPath);
  return found == owners.end() ? nullptr : &_packages[found->second];
}

}  // namespace tw::platform
