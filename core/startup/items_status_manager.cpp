/*
 * Keeps the startup-state caches behind one mutex and fills launchd's disabled map by running `id
 * -u` and `launchctl print-disabled`, then parsing the text with parseDisabledItems. The shared
 * instance reads that map when first reached, and changeLaunchdState rereads it after each
 * launchctl call so later disabledState queries see the change. The login-items snapshot is taken
 * lazily by the first reader after it is emptied, and unit states are replaced one scope at a
 * time.
 */
#include "core/startup/items_status_manager.h"

#include <unistd.h>

#include <algorithm>

#include "core/maintenance/maintenance.h"
#include "platform/locations.h"

namespace tw {
namespace {

// Strips spaces, tabs and line breaks from both ends; a text made only of those characters gives
// an empty string.
std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n";
  std::size_t b = text.find_first_not_of(space);
  if (b == std::string::npos) return {};
  std::size_t e = text.find_last_not_of(space);
  return text.substr(b, e - b + 1);
}

// Empty pieces are dropped, so "a::b" gives ["a", "b"] and an empty text gives no pieces; the loop
// runs while start is at most the size so the piece after the last separator is kept.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The system program's output; empty, without a word on standard output, when the
// program is not installed here (launchctl on Linux), as for any program that fails.
std::string runSystemProgram(const char* name, const std::vector<std::string>& args) {
  const std::string program = platform::SystemPrograms::path(name);
  if (::access(program.c_str(), X_OK) != 0) return {};
  return taskSyncRunner(program, args);
}

}  // namespace

std::map<std::string, bool> parseDisabledItems(const std::string& output) {
  // Tabs removed, every "=>" turned into ":".
  std::string text;
  text.reserve(output.size());
  // Worked example: a line `\t"a.b.agent" => disabled` becomes `"a.b.agent" : disabled`, splits
  // into two pieces at the colon, the state word "disabled" gives true, and the label loses its
  // quotes and spaces to read a.b.agent.
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\t') continue;
    if (output[i] == '=' && i + 1 < output.size() && output[i + 1] == '>') {
      text.push_back(':');
      ++i;
      continue;
    }
    text.push_back(output[i]);
  }

  // Older systems write true/false, newer ones disabled/enabled. Each line's own word
  // decides, so a listing of either generation reads right without knowing which.
  auto isStateWord = [](const std::string& word) {
    return word == "true" || word == "false" || word == "disabled" || word == "enabled";
  };
  std::map<std::string, bool> items;
  for (const auto& line : split(text, '\n')) {
    if (!contains(line, ":")) continue;
    auto pieces = split(line, ':');
    // A line with more than one colon, or with nothing on one side of its colon (the empty piece
    // is dropped), is skipped.
    if (pieces.size() != 2) continue;
    const std::string state = trimmed(pieces[1]);
    if (!isStateWord(state)) continue;
    std::string label = pieces[0];
    std::erase(label, '"');
    label = trimmed(label);
    // A label listed twice keeps the state of its last line.
    items[label] = state == "true" || state == "disabled";
  }
  return items;
}

ItemsStatusManager& ItemsStatusManager::shared() {
  // The pointer is never deleted, so the instance stays usable while the process exits.
  static ItemsStatusManager* manager = new ItemsStatusManager();  // lives for the process
  return *manager;
}

ItemsStatusManager::ItemsStatusManager() { refreshDisabledItems(); }

std::string ItemsStatusManager::currentUserID() {
  return trimmed(runSystemProgram("id", {"-u"}));
}

void ItemsStatusManager::refreshDisabledItems() {
  const std::string user = currentUserID();
  const std::string output = runSystemProgram("launchctl", {"print-disabled", "user/" + user});
  auto items = parseDisabledItems(output);
  // The programs run and the text is parsed before the lock is taken, so readers wait only for the
  // swap; when launchctl is missing the output is empty and so is the map.
  std::lock_guard lock(_lock);
  _disabledItemsDict = std::move(items);
}

std::optional<bool> ItemsStatusManager::disabledState(const std::string& label) const {
  std::lock_guard lock(_lock);
  auto it = _disabledItemsDict.find(label);
  if (it == _disabledItemsDict.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, bool> ItemsStatusManager::disabledItems() const {
  std::lock_guard lock(_lock);
  return _disabledItemsDict;
}

std::optional<std::vector<platform::URL>> ItemsStatusManager::specialAPPStatusDict() const {
  std::lock_guard lock(_lock);
  return _specialAPPStatusDict;
}

void ItemsStatusManager::setSpecialAPPStatusDict(std::optional<std::vector<platform::URL>> urls) {
  std::lock_guard lock(_lock);
  _specialAPPStatusDict = std::move(urls);
}

void ItemsStatusManager::appendSpecialAPPStatus(const platform::URL& url) {
  std::lock_guard lock(_lock);
  if (!_specialAPPStatusDict) _specialAPPStatusDict.emplace();
  _specialAPPStatusDict->push_back(url);
}

void ItemsStatusManager::removeSpecialAPPStatus(const platform::URL& url) {
  std::lock_guard lock(_lock);
  if (_specialAPPStatusDict) std::erase(*_specialAPPStatusDict, url);
}

std::vector<SharedLoginItem> ItemsStatusManager::loginItemsSnapshot() {
  std::lock_guard lock(_lock);
  // The lock is held while the list is read, so concurrent first readers share one snapshot; a
  // list that cannot be created is cached as an empty snapshot until emptyLoginItemsSnapshot.
  if (!_snapshot) {
    auto list = SharedLoginItemsList::create();
    _snapshot = list ? list->snapshot() : std::vector<SharedLoginItem>{};
  }
  return *_snapshot;
}

void ItemsStatusManager::emptyLoginItemsSnapshot() {
  std::lock_guard lock(_lock);
  _snapshot.reset();
}

void ItemsStatusManager::setUnitStates(platform::UnitScope scope, std::map<std::string, std::string> states) {
  std::lock_guard lock(_lock);
  // Replaces every entry of that scope, so units absent from `states` no longer have a cached
  // state there.
  std::erase_if(_unitStates, [&](const auto& entry) { return entry.first.first == scope; });
  for (auto& [name, state] : states) _unitStates[{scope, name}] = std::move(state);
}

std::optional<std::string> ItemsStatusManager::unitState(platform::UnitScope scope, const std::string& name) const {
  std::lock_guard lock(_lock);
  auto it = _unitStates.find({scope, name});
  if (it == _unitStates.end()) return std::nullopt;
  return it->second;
}

void ItemsStatusManager::setUnitState(platform::UnitScope scope, const std::string& name, std::string state) {
  std::lock_guard lock(_lock);
  _unitStates[{scope, name}] = std::move(state);
}

void ItemsStatusManager::changeLaunchdState(const std::string& label, bool enable) {
  const std::string user = currentUserID();
  runSystemProgram("launchctl", {enable ? "enable" : "disable", "user/" + user + "/" + label});
  // Rereads the whole map so disabledState reflects what launchd now reports.
  refreshDisabledItems();
}

}  // namespace tw
