// The bridge between the duplicate engine and the application: result objects
// with file URLs, and a finder object whose settings are copied into the one
// process-wide engine.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dff/duplicate_file_finder.h"
#include "dff/tree_stamp.h"
#include "platform/image/image_service.h"
#include "platform/url.h"

namespace tw {

using platform::URL;

class DFFFile {
 public:
  DFFFile(URL url, std::int64_t size, dff::ItemCheck check = {})
      : url(std::move(url)), size(size), check(std::move(check)) {}
  virtual ~DFFFile() = default;
  URL url;
  std::int64_t size;
  // What the item was when the search ended: its kind and stamps, to be checked
  // again before anything is done to it.
  dff::ItemCheck check;
};

class DFFPhoto : public DFFFile {
 public:
  DFFPhoto(std::string id, URL url, std::int64_t size, dff::ItemCheck check = {})
      : DFFFile(std::move(url), size, std::move(check)), id(std::move(id)) {}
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

  // The settings are kept here and handed to the engine when a search starts,
  // so changing them while a search runs affects the next search only.
  std::vector<URL> rootFolderURLs() const;
  void setRootFolderURLs(std::vector<URL> urls);
  std::vector<URL> excludePaths() const;
  void setExcludePaths(std::vector<URL> urls);
  std::vector<std::string> excludeExtensions() const;
  void setExcludeExtensions(std::vector<std::string> extensions);
  bool includeHiddenFolders() const;
  void setIncludeHiddenFolders(bool include);
  std::int64_t minFileSize() const;
  void setMinFileSize(std::int64_t size);
  // Whether searches keep what they learn about files in the user's hash cache and
  // read from it (off by default).
  bool usesHashCache() const;
  void setUsesHashCache(bool uses);

  // Runs the engine on the calling thread and returns its groups. One search
  // runs at a time: a call made while another search runs waits for it to end.
  DFFResult find(bool onlyDuplicates) { return find(onlyDuplicates, searchTicket()); }
  DFFGroups convertResult(const dff::Groups& groups) const;
  // Ends the running search early, and any search asked for before this call
  // that has not started yet.
  void stop();

  // Reports from the running search (on the search's thread); empty here.
  virtual void progress(double value);
  virtual void current(const URL& url);

 protected:
  // A search asked for at the moment searchTicket() returned `ticket`: a stop()
  // after that moment ends it, even one made before it started running.
  DFFResult find(bool onlyDuplicates, std::uint64_t ticket);
  std::uint64_t searchTicket() const;

 private:
  std::shared_ptr<dff::DuplicateFileFinder> engine() const;

  mutable std::mutex _settingsMutex;
  std::vector<URL> _rootFolderURLs;
  std::vector<URL> _excludePaths;
  std::vector<std::string> _excludeExtensions;
  bool _includeHiddenFolders = false;
  std::int64_t _minFileSize = 0;
  bool _usesHashCache = false;
  std::shared_ptr<dff::DuplicateFileFinder> _ownEngine;
};

}  // namespace tw
