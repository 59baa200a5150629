// The bridge between the duplicate engine and the application: result objects
// with file URLs, and a finder object whose settings are copied into the one
// process-wide engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dff/duplicate_file_finder.h"
#include "platform/image/image_service.h"
#include "platform/url.h"

namespace tw {

using platform::URL;

class DFFFile {
 public:
  DFFFile(URL url, std::int64_t size) : url(std::move(url)), size(size) {}
  virtual ~DFFFile() = default;
  URL url;
  std::int64_t size;
};

class DFFPhoto : public DFFFile {
 public:
  DFFPhoto(std::string id, URL url, std::int64_t size) : DFFFile(std::move(url), size), id(std::move(id)) {}
  std::string id;

  // A thumbnail whose longer side is at most `size` pixels; none when the file
  // cannot be decoded.
  static std::optional<platform::image::Bitmap> createThumbnail(const std::string& path, int size);
  // Whether the file's content is an image type the image service decodes.
  static bool isImage(const std::string& path);
};

using DFFGroups = std::vector<std::vector<std::shared_ptr<DFFFile>>>;

struct DFFResult {
  DFFGroups duplicateFiles;
  DFFGroups similarFiles;
};

class DFFDuplicateFileFinder {
 public:
  // Creates a new engine and installs it as the one engine of the process.
  DFFDuplicateFileFinder();
  virtual ~DFFDuplicateFileFinder();
  DFFDuplicateFileFinder(const DFFDuplicateFileFinder&) = delete;
  DFFDuplicateFileFinder& operator=(const DFFDuplicateFileFinder&) = delete;

  const std::vector<URL>& rootFolderURLs() const { return _rootFolderURLs; }
  void setRootFolderURLs(std::vector<URL> urls);
  const std::vector<URL>& excludePaths() const { return _excludePaths; }
  void setExcludePaths(std::vector<URL> urls);
  const std::vector<std::string>& excludeExtensions() const { return _excludeExtensions; }
  void setExcludeExtensions(std::vector<std::string> extensions);
  bool includeHiddenFolders() const { return _includeHiddenFolders; }
  void setIncludeHiddenFolders(bool include);
  std::int64_t minFileSize() const { return _minFileSize; }
  void setMinFileSize(std::int64_t size);

  // Runs the engine on the calling thread and returns its groups.
  DFFResult find(bool onlyDuplicates);
  DFFGroups convertResult(const dff::Groups& groups) const;
  void stop();

  // Reports from the running search (on the search's thread); empty here.
  virtual void progress(double value);
  virtual void current(const URL& url);

 private:
  std::shared_ptr<dff::DuplicateFileFinder> engine() const;

  std::vector<URL> _rootFolderURLs;
  std::vector<URL> _excludePaths;
  std::vector<std::string> _excludeExtensions;
  bool _includeHiddenFolders = false;
  std::int64_t _minFileSize = 0;
  std::shared_ptr<dff::DuplicateFileFinder> _ownEngine;
};

}  // namespace tw
