/*
 * Walks the file system along the rule forest, one level of directories at a time. search seeds
 * the first level with a cached DirectoryInfo per rule root. For each pending FileContext it
 * applies the matcher nodes: directory matchers fill the next level, and file matchers report
 * through onMatch. Literal names go through lookUpLiteral, which uses existence checks or a
 * case-folded lookup in a listing. Other matchers list the folder once via ensureListed and store
 * their outcome in the folder's `matched` memo, which later searches of the same scan replay until
 * clearCache. makeAppFiles then turns matched records into sized AppFile values.
 */
#include "core/scan/file_finder.h"

#include "core/foundation/file_finder_context.h"
#include "core/scan/walk_io.h"

namespace tw {
namespace {

// The outcome of testing one entry name against a non-literal matcher.
struct Acceptance {
  bool accepted = false;
  OptionalID captured;
};

// A regex accepts on any search hit and yields its captured identifier, if it has one. `any`
// accepts without an identifier. `id` accepts every name and uses the name itself as the
// identifier, so an entry "com.foo.Bar" yields "com.foo.Bar". A literal compares
// case-insensitively.
Acceptance testName(const Matcher& matcher, const std::string& name) {
  switch (matcher.kind()) {
    case Matcher::Case::regex: {
      auto match = matcher.expression()->search(name);
      if (!match) return {};
      return {true, match->id ? OptionalID(CaseInsensitiveString(*match->id)) : std::nullopt};
    }
    case Matcher::Case::any:
      return {true, std::nullopt};
    case Matcher::Case::id:
      return {true, CaseInsensitiveString(name)};
    case Matcher::Case::string:  // literals take the lookup path; kept total for safety
      return {matcher.name() == CaseInsensitiveString(name), std::nullopt};
  }
  // Reached only for a kind no case names; such a name is not accepted.
  return {};
}

// Groups pending work by raw path, so a directory reached through several matchers is handled once
// per level with all its contexts. The first DirectoryInfo seen for a path is kept. Level is a
// std::map, so directories are handled in path order.
void appendContext(std::map<std::string, std::pair<DirectoryInfoPtr, std::vector<FileContext>>>& level,
                   const DirectoryInfoPtr& directory, FileContext context) {
  auto& slot = level[directory->url.rawPath()];
  if (!slot.first) slot.first = directory;
  slot.second.push_back(std::move(context));
}

DirectoryInfoPtr makeChildDirectory(const DirectoryInfo& parent, const std::string& name) {
  return std::make_shared<DirectoryInfo>(parent.url.appendingPathComponent(name, true));
}

FileInfoPtr makeChildFile(const DirectoryInfo& parent, const std::string& name, std::int64_t priority) {
  return std::make_shared<FileInfo>(parent.url.appendingPathComponent(name, false), priority);
}

bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
    // 11110xxx is 4. A continuation byte or a byte from 0xF8 up in lead position gives 0, which is
    // rejected.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps only the lead byte's payload bits. "é" is C3 A9: length 2, mask 0x1F gives
    // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // kSmallest is indexed by length: C0 80 decodes to 0, below 0x80, so it is rejected as an
    // overlong two-byte form.
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// The form under which names are matched without regard to case. A name that is not
// UTF-8 has no case: it matches only itself (0xFF never occurs in UTF-8, so its key
// cannot meet a folded one).
std::string foldKey(const std::string& name) {
  if (isValidUTF8(name)) return lowercased(name);
  return "\xFF" + name;
}

// Groups are keyed by the identifier's exact text, not its folded form; a missing identifier maps
// to the empty key.
ExactIDKey exactKey(const OptionalID& id) { return id ? ExactIDKey(id->origin()) : std::nullopt; }

}  // namespace

FileFinder::FileFinder(const AppFileRule& appFileRule)
    : FileFinder(appFileRule, listDirectoryNames, entryExists) {}

FileFinder::FileFinder(const AppFileRule& appFileRule, Lister lister, ExistenceCheck exists)
    : _appFileRule(appFileRule), _lister(std::move(lister)), _exists(std::move(exists)) {}

void FileFinder::clearCache() { cache.clear(); }

void FileFinder::search(const Filter& filter, const OnMatch& onMatch, const WantedIDs* wanted) {
  Level level;
  for (const auto& [root, nodes] : _appFileRule.rules()) {
    // The cache outlives the call until clearCache, so listings and memos under each root are
    // reused by later searches.
    auto& record = cache[root];
    if (!record) record = std::make_shared<DirectoryInfo>(root);
    appendContext(level, record, FileContext{std::nullopt, &nodes});
  }

  // Interruption is checked between matcher calls, never inside one, so a stopped search has
  // reported only part of its matches, but every memo it stored is complete.
  const auto context = FileFinderContext::currentContext();
  while (!level.empty()) {
    Level next;
    for (auto& [path, entry] : level) {
      auto& [directory, contexts] = entry;
      // A directory none of whose matchers concern this walk is not touched at all.
      if (!directoryPassesFilter(contexts, filter)) continue;
      for (const auto& fileContext : contexts) {
        for (const auto& node : *fileContext.rules) {
          if (context && context->interrupted()) return;
          if (node.isDirectory()) {
            matchDirectories(*directory, node.directoryMatcher(), fileContext.id, next);
          } else {
            matchFiles(*directory, node.fileMatcher(), fileContext.id, filter, onMatch, wanted);
          }
        }
      }
    }
    // The walk ends when no directory matcher produced a child for the next level.
    level = std::move(next);
  }
}

bool FileFinder::directoryPassesFilter(const std::vector<FileContext>& contexts, const Filter& filter) const {
  for (const auto& context : contexts) {
    for (const auto& node : *context.rules) {
      if (filter(node.id())) return true;
    }
  }
  return false;
}

void FileFinder::matchDirectories(DirectoryInfo& parent, const DirectoryMatcher& matcher, const OptionalID& id,
                                  Level& next) {
  // A memo stored by a file matcher yields no directories. A replay re-enters each group with the
  // identifier stored when the memo was made, not with the caller's `id`.
  if (auto memo = parent.matched.find(matcher.matcher); memo != parent.matched.end()) {
    if (memo->second.kind == MatchedResult::Case::files) return;
    for (const auto& [exact, group] : memo->second.directories) {
      for (const auto& record : group.records) appendContext(next, record, FileContext{group.id, &matcher.children});
    }
    return;
  }

  // Literals are not memoised here; lookUpLiteral keeps its own per-folder state in children and
  // missing.
  if (matcher.matcher.kind() == Matcher::Case::string) {
    for (FileNode* node : lookUpLiteral(parent, matcher.matcher.name())) {
      // The first matcher to reach an untyped name fixes its kind for the scan: a name already
      // made a file is never entered as a directory.
      if (node->kind == FileNode::Case::unknown) {
        node->kind = FileNode::Case::directory;
        node->directory = makeChildDirectory(parent, node->name);
      }
      if (node->kind == FileNode::Case::directory) {
        appendContext(next, node->directory, FileContext{id, &matcher.children});
      }
    }
    return;  // literal lookups are never memoised
  }

  // When listing fails nothing is memoised, so a later matcher on this folder retries.
  if (!ensureListed(parent)) return;
  MatchedResult result;
  result.kind = MatchedResult::Case::directories;
  for (auto& [key, node] : parent.children) {
    if (node.kind != FileNode::Case::directory && node.kind != FileNode::Case::unknown) continue;
    Acceptance acceptance = testName(matcher.matcher, node.name);
    if (!acceptance.accepted) continue;
    if (node.kind == FileNode::Case::unknown) {
      node.kind = FileNode::Case::directory;
      node.directory = makeChildDirectory(parent, node.name);
    }
    // A captured identifier overrides the inherited one: with inherited "a", an id matcher
    // reaching entry "b" passes "b" to that folder's children.
    OptionalID resolved = acceptance.captured ? acceptance.captured : id;
    auto& group = result.directories[exactKey(resolved)];
    if (group.records.empty()) group.id = resolved;
    group.records.push_back(node.directory);
    appendContext(next, node.directory, FileContext{resolved, &matcher.children});
  }
  parent.matched.emplace(matcher.matcher, std::move(result));
}

void FileFinder::matchFiles(DirectoryInfo& parent, const FileMatcher& matcher, const OptionalID& id,
                            const Filter& filter, const OnMatch& onMatch, const WantedIDs* wanted) {
  const bool reportable = filter(matcher.id);
  auto report = [&](const OptionalID& key, const FileInfoPtr& record) {
    if (!reportable) return;  // still created and memoised, only not reported
    if (key && wanted && !wanted->count(*key)) return;
    // A file found with no identifier under a bundle-ID rule is reported under that rule's
    // identifier.
    if (!key && matcher.ruleID.kind() == RuleID::Case::bundleID) {
      onMatch(matcher.ruleID.identifier(), record, matcher.kind, matcher.ruleID);
    } else {
      onMatch(key, record, matcher.kind, matcher.ruleID);
    }
  };

  if (auto memo = parent.matched.find(matcher.matcher); memo != parent.matched.end()) {
    const MatchedResult& result = memo->second;
    if (result.kind == MatchedResult::Case::directories) return;
    // A memo is replayed only to a matcher of at least its priority: a memo of priority 5 replays
    // to priority 7 but not to priority 3.
    if (result.priority > matcher.priority || !reportable) return;
    // Whole groups are passed over when their identifier is not wanted, so a replay
    // costs one look-up per identifier found, not one call per record.
    for (const auto& [exact, group] : result.files) {
      if (group.id && wanted && !wanted->count(*group.id)) continue;
      for (const auto& record : group.records) report(group.id, record);
    }
    return;
  }

  if (matcher.matcher.kind() == Matcher::Case::string) {
    for (FileNode* node : lookUpLiteral(parent, matcher.matcher.name())) {
      if (node->kind == FileNode::Case::file) {
        // A record already made for this name is reported again only to a matcher of the priority
        // it was created with.
        if (node->file->priority == matcher.priority) report(id, node->file);
      } else if (node->kind == FileNode::Case::unknown) {
        node->kind = FileNode::Case::file;
        node->file = makeChildFile(parent, node->name, matcher.priority);
        report(id, node->file);
      }
    }
    return;
  }

  if (!ensureListed(parent)) return;
  MatchedResult result;
  result.kind = MatchedResult::Case::files;
  result.priority = matcher.priority;
  for (auto& [key, node] : parent.children) {
    // Candidates are untyped entries and files created at this matcher's priority; directories and
    // files of other priorities are skipped.
    const bool candidate = node.kind == FileNode::Case::unknown ||
                           (node.kind == FileNode::Case::file && node.file->priority == matcher.priority);
    if (!candidate) continue;
    Acceptance acceptance = testName(matcher.matcher, node.name);
    if (!acceptance.accepted) continue;
    if (node.kind == FileNode::Case::unknown) {
      node.kind = FileNode::Case::file;
      node.file = makeChildFile(parent, node.name, matcher.priority);
    }
    OptionalID resolved = acceptance.captured ? acceptance.captured : id;
    auto& group = result.files[exactKey(resolved)];
    if (group.records.empty()) group.id = resolved;
    group.records.push_back(node.file);
    // Each match is reported as soon as it is found; the memo is stored only after the whole
    // folder is done.
    report(resolved, node.file);
  }
  parent.matched.emplace(matcher.matcher, std::move(result));
}

bool FileFinder::ensureListed(DirectoryInfo& directory) {
  // A successful listing happens at most once per folder until clearCache.
  if (directory.scanned) return true;
  auto names = _lister(directory.url);
  if (!names) {  // not scanned, nothing memoised: a later matcher retries
    directory.listingFailed = true;
    return false;
  }
  directory.scanned = true;
  directory.listingFailed = false;
  for (auto& name : *names) {
    // try_emplace keeps a node a literal lookup created before the listing, with its kind and
    // records. Only new names go into namesByFold, so no name appears there twice.
    auto [it, inserted] =
        directory.children.try_emplace(name, FileNode{FileNode::Case::unknown, nullptr, nullptr, name, std::nullopt});
    if (inserted) directory.namesByFold[foldKey(name)].push_back(name);
  }
  return true;
}

std::vector<FileNode*> FileFinder::lookUpLiteral(DirectoryInfo& parent, const CaseInsensitiveString& literal) {
  const std::string& name = literal.origin();
  // Before any listing, each exact spelling is checked once: if found it becomes a node, otherwise
  // it is recorded in missing.
  if (!parent.scanned && !parent.children.count(name) && !parent.missing.count(name)) {
    if (_exists(parent.url.appendingPathComponent(name).path())) {
      parent.children.emplace(name, FileNode{FileNode::Case::unknown, nullptr, nullptr, name, true});
      parent.namesByFold[foldKey(name)].push_back(name);
    } else {
      parent.missing.insert(name);
      // On a case-sensitive file system the name may be there in another letter
      // case: only a listing tells (once per folder and scan).
      if (!parent.listingFailed) ensureListed(parent);
    }
  }

  std::vector<FileNode*> nodes;
  auto take = [&](FileNode& node) {
    // A listing names links to nothing too; a literal takes what the file manager
    // says exists.
    if (node.kind == FileNode::Case::unknown && !node.existsForLiterals) {
      node.existsForLiterals = _exists(parent.url.appendingPathComponent(node.name).path());
    }
    if (node.kind != FileNode::Case::unknown || *node.existsForLiterals) nodes.push_back(&node);
  };
  // In a listed folder, every entry whose fold key equals the literal's is taken. Literal "Cache"
  // in a listing of "cache" and "CACHE" returns both.
  if (parent.scanned) {
    if (auto names = parent.namesByFold.find(foldKey(name)); names != parent.namesByFold.end()) {
      for (const auto& exact : names->second) {
        // A spelling the existence check found missing stays out even when the later listing names
        // it.
        if (!parent.missing.count(exact)) take(parent.children.at(exact));
      }
    }
  } else if (auto it = parent.children.find(name); it != parent.children.end()) {
    take(it->second);
  }
  return nodes;
}

std::vector<AppFile> FileFinder::makeAppFiles(const std::vector<AppFileInfo>& infos, const Measurer& measure) {
  // An open gate never closes, so the result always holds a value.
  ScanGate open;
  return *makeAppFiles(infos, open, measure);
}

std::optional<std::vector<AppFile>> FileFinder::makeAppFiles(const std::vector<AppFileInfo>& infos, ScanGate& gate,
                                                             const Measurer& measure) {
  std::vector<AppFile> files;
  files.reserve(infos.size());
  for (const auto& info : infos) {
    FileInfo& record = *info.file;
    // The semaphore serialises work on a record shared by several infos or threads, so it is
    // measured once and later callers reuse the stored size.
    record.semaphore.wait();
    std::optional<std::int64_t> size = record.size;
    if (!size) {
      const std::int64_t measured = measure ? measure(record.url) : measuredSize(record.url);
      // The size is stored only while the gate is open. Once stopped, both `size` and the record
      // stay empty.
      gate.whileRunning([&] { size = record.size = measured; });
    }
    record.semaphore.signal();
    if (!size) return std::nullopt;  // stopped while measuring: nothing stored
    files.emplace_back(record.url, info.kind, info.owner, *size);
  }
  return files;
}

}  // namespace tw
