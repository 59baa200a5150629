// The duplicate search as the commands run it: the shared duplicate finder over some
// folders, run to its end with its progress on the progress line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dff/duplicate_finder.h"

namespace tw::cli {

class ProgressLine;

struct DuplicateSearch {
  std::vector<URL> roots;
  std::vector<URL> excludedPaths;
  std::vector<std::string> excludedExtensions;  // with their dots: ".tmp"
  bool includeHidden = false;
  std::int64_t minFileSize = 1;
  bool onlyDuplicates = false;  // skip the similar-image search
  bool useHashCache = true;     // keep and use what earlier searches learnt
};

struct DuplicateFindings {
  DuplicateGroups duplicates;
  DuplicateGroups similar;
};

DuplicateFindings findDuplicates(const DuplicateSearch& search, ProgressLine& progress, const std::string& activity);

}  // namespace tw::cli
