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
  return {};
}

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

}  // namespace

FileFinder::FileFinder(const AppFileRule& appFileRule)
    : FileFinder(appFileRule, listDirectoryNames, entryExists) {}

FileFinder::FileFinder(const AppFileRule& appFileRule, Lister lister, ExistenceCheck exists)
    : _appFileRule(appFileRule), _lister(std::move(lister)), _exists(std::move(exists)) {}

void FileFinder::clearCache() { cache.clear(); }

void FileFinder::search(const Filter& filter, const OnMatch& onMatch) {
  Level level;
  for (const auto& [root, nodes] : _appFileRule.rules()) {
    auto& record = cache[root];
    if (!record) record = std::make_shared<DirectoryInfo>(root);
    appendContext(level, record, FileContext{std::nullopt, &nodes});
  }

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
            matchFiles(*directory, node.fileMatcher(), fileContext.id, filter, onMatch);
          }
        }
      }
    }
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
  if (auto memo = parent.matched.find(matcher.matcher); memo != parent.matched.end()) {
    if (memo->second.kind == MatchedResult::Case::files) return;
    for (const auto& [key, records] : memo->second.directories) {
      for (const auto& record : records) appendContext(next, record, FileContext{key, &matcher.children});
    }
    return;
  }

  if (matcher.matcher.kind() == Matcher::Case::string) {
    FileNode* node = lookUpLiteral(parent, matcher.matcher.name());
    if (!node) return;
    if (node->kind == FileNode::Case::unknown) {
      node->kind = FileNode::Case::directory;
      node->directory = makeChildDirectory(parent, node->name);
    }
    if (node->kind == FileNode::Case::directory) {
      appendContext(next, node->directory, FileContext{id, &matcher.children});
    }
    return;  // literal lookups are never memoised
  }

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
    OptionalID resolved = acceptance.captured ? acceptance.captured : id;
    result.directories[resolved].push_back(node.directory);
    appendContext(next, node.directory, FileContext{resolved, &matcher.children});
  }
  parent.matched.emplace(matcher.matcher, std::move(result));
}

void FileFinder::matchFiles(DirectoryInfo& parent, const FileMatcher& matcher, const OptionalID& id,
                            const Filter& filter, const OnMatch& onMatch) {
  const bool reportable = filter(matcher.id);
  auto report = [&](const OptionalID& key, const FileInfoPtr& record) {
    if (!reportable) return;  // still created and memoised, only not reported
    OptionalID reported = key;
    if (!reported && matcher.ruleID.kind() == RuleID::Case::bundleID) reported = matcher.ruleID.identifier();
    onMatch(reported, record, matcher.kind, matcher.ruleID);
  };

  if (auto memo = parent.matched.find(matcher.matcher); memo != parent.matched.end()) {
    if (memo->second.kind == MatchedResult::Case::directories) return;
    if (memo->second.priority > matcher.priority) return;
    for (const auto& [key, records] : memo->second.files) {
      for (const auto& record : records) report(key, record);
    }
    return;
  }

  if (matcher.matcher.kind() == Matcher::Case::string) {
    FileNode* node = lookUpLiteral(parent, matcher.matcher.name());
    if (!node) return;
    if (node->kind == FileNode::Case::file) {
      if (node->file->priority == matcher.priority) report(id, node->file);
    } else if (node->kind == FileNode::Case::unknown) {
      node->kind = FileNode::Case::file;
      node->file = makeChildFile(parent, node->name, matcher.priority);
      report(id, node->file);
    }
    return;
  }

  if (!ensureListed(parent)) return;
  MatchedResult result;
  result.kind = MatchedResult::Case::files;
  result.priority = matcher.priority;
  for (auto& [key, node] : parent.children) {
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
    result.files[resolved].push_back(node.file);
    report(resolved, node.file);
  }
  parent.matched.emplace(matcher.matcher, std::move(result));
}

bool FileFinder::ensureListed(DirectoryInfo& directory) {
  if (directory.scanned) return true;
  auto names = _lister(directory.url);
  if (!names) return false;  // not scanned, nothing memoised: a later matcher retries
  directory.scanned = true;
  for (auto& name : *names) {
    CaseInsensitiveString key(name);
    directory.children.try_emplace(std::move(key), FileNode{FileNode::Case::unknown, nullptr, nullptr, name});
  }
  return true;
}

FileNode* FileFinder::lookUpLiteral(DirectoryInfo& parent, const CaseInsensitiveString& name) {
  if (auto it = parent.children.find(name); it != parent.children.end()) return &it->second;
  if (parent.scanned) return nullptr;
  const bool exists = _exists(parent.url.appendingPathComponent(name.origin()).path());
  FileNode node{exists ? FileNode::Case::unknown : FileNode::Case::notExists, nullptr, nullptr, name.origin()};
  return &parent.children.emplace(name, std::move(node)).first->second;
}

std::vector<AppFile> FileFinder::makeAppFiles(const std::vector<AppFileInfo>& infos) {
  std::vector<AppFile> files;
  files.reserve(infos.size());
  for (const auto& info : infos) {
    FileInfo& record = *info.file;
    record.semaphore.wait();
    if (!record.size) record.size = measuredSize(record.url);
    const std::int64_t size = *record.size;
    record.semaphore.signal();
    files.emplace_back(record.url, info.kind, info.owner, size);
  }
  return files;
}

}  // namespace tw
