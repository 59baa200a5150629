// Collects what the application file finder reports, for the commands that run it.
// Delegate calls arrive on the main queue, which the command's thread drives.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/scan/app_file_finder.h"

namespace tw::cli {

class ProgressLine;

class AppScanCollector final : public AppFileFinderDelegate, public LeftoverFileFinderDelegate {
 public:
  void didFindApp(const std::string& id, const platform::URL&) override { lastID = id; }
  void didFindSubApp(const std::string& id) override;
  void didFinishScanningApps(const AppGroups& apps) override {
    groups = apps;
    appsDone = true;
  }
  void didFindAppFiles(const CaseInsensitiveString& id, const AppFileSet& fileSet) override {
    lastID = id.origin();
    filesFound += fileSet.files.size();
    fileSets.emplace_back(id.origin(), fileSet);
  }
  void didFinishScanningAppFiles() override { filesDone = true; }
  void didFindLeftover(const std::string& id) override { leftovers.push_back(id); }
  void didFinishScanningLeftovers() override { leftoversDone = true; }
  void didFindLeftoverFiles(const CaseInsensitiveString& id, const std::vector<AppFile>& files) override {
    lastID = id.origin();
    filesFound += files.size();
    leftoverFiles.emplace_back(id.origin(), files);
  }
  void didFinishScanningLeftoverFiles() override { leftoverFilesDone = true; }

  // Runs the main queue until `flag` is set, showing `status()` on a terminal.
  void waitFor(const bool& flag, const std::string& activity);
  // The same on a progress line the caller keeps (one line over several steps).
  void waitFor(const bool& flag, const std::string& activity, ProgressLine& progress);

  AppGroups groups;
  std::vector<std::string> nestedIDs;
  std::vector<std::pair<std::string, AppFileSet>> fileSets;
  std::vector<std::string> leftovers;
  std::vector<std::pair<std::string, std::vector<AppFile>>> leftoverFiles;
  bool appsDone = false, filesDone = false, leftoversDone = false, leftoverFilesDone = false;
  std::string lastID;
  std::size_t filesFound = 0;

 private:
  std::mutex _mutex;  // nested ids arrive on the scanning thread
};

// The group `id` names: the group of that identifier, else, on a Linux system, the
// application that answers to it (its package, flatpak id, snap name or a desktop
// entry id of it). None when nothing installed does.
std::optional<CaseInsensitiveString> findAppGroup(const AppGroups& groups, const std::string& id);

}  // namespace tw::cli
