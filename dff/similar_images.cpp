// The similar-image stage of the duplicate engine: hashing the files that proved
// unique by content, and clustering the hashes.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "dff/duplicate_file_finder.h"
#include "dff/parallel.h"

namespace dff {

void DuplicateFileFinder::calcImageHash(File* file, ImageTree& tree) {
  if (file->path.empty() || !isImage(*file)) return;
  notifyCurrentPath(file->path);
  try {
    tree.add(hashImage(*file), file);
  } catch (const std::runtime_error&) {
    // An unreadable image simply takes no part.
  }
}

// Decoding runs in parallel; the hashes enter the tree in the files' order, so the
// tree is the same as if they had been hashed one after another. A file whose
// sample the hash cache knows (or knows to be no image) is not opened.
void DuplicateFileFinder::calcImageHash(const std::vector<File*>& files, ImageTree& tree) {
  std::vector<std::optional<ImageSample>> samples(files.size());
  if (hashCache) {
    std::vector<Stamp> stamps;
    for (File* file : files) stamps.push_back(file->stamp.value_or(Stamp{}));
    samples = hashCache->images(stamps);
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!files[i]->stamp) samples[i].reset();
      if (samples[i]) ++_statistics.imagesKnown;
    }
  }
  std::vector<char> known(files.size(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) known[i] = samples[i].has_value();
  std::vector<std::optional<ImageHashValue>> hashes(files.size());
  std::vector<char> images(files.size(), 0);
  ParallelRunner runner(_hashThreads ? _hashThreads : ParallelRunner::defaultThreads());
  runner.forEach(files.size(), [&](std::size_t i) {
    if (stopped()) return;
    File* file = files[i];
    if (known[i]) {
      // The sample is that of the file as it was listed: used only while the path
      // still names that file, unchanged.
      struct stat info {};
      if (::lstat(file->path.cStr(), &info) != 0 || !S_ISREG(info.st_mode) || Stamp::of(info) != *file->stamp) {
        known[i] = 0;
      }
    }
    if (!known[i]) {
      // What is learnt is kept as a sample: none (no pixels) for no image.
      samples[i] = ImageSample{};
      if (file->path.empty() || !isImage(*file)) return;
      try {
        samples[i] = sampleImage(*file);
      } catch (const std::runtime_error&) {
        images[i] = 1;  // an image, unreadable: reported, never hashed
        return;
      }
    }
    if (samples[i]->pixels.empty()) return;
    images[i] = 1;
    hashes[i] = hashOfSample(*samples[i]);
  });
  if (hashCache && !stopped()) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const File& file = *files[i];
      if (known[i] || !samples[i] || !file.stamp) continue;
      struct stat info {};
      if (::lstat(file.path.cStr(), &info) != 0 || Stamp::of(info) != *file.stamp) continue;
      hashCache->rememberImage(*file.stamp, *samples[i], _searchStart);
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (stopped()) return;
    if (!images[i]) continue;
    notifyCurrentPath(files[i]->path);
    if (hashes[i]) tree.add(*hashes[i], files[i]);
  }
}

void DuplicateFileFinder::findSimilarFiles(const ImageTree& tree, Groups& similar) {
  struct Node {
    const ImageHashValue* key;
    const std::vector<File*>* files;
  };
  struct Cluster {
    std::vector<const ImageHashValue*> keys;  // node identities: each tree node has one key
    std::vector<File*> files;
  };
  std::vector<Node> nodes;
  for (auto& node : tree) nodes.push_back({&node.key, &node.values});

  std::vector<Cluster> clusters;
  while (!nodes.empty()) {
    if (stopped()) return;
    Node first = nodes.front();
    notifyCurrentPath(first.files->front()->path);
    Cluster candidate{{first.key}, *first.files};
    std::vector<Node> rest;
    rest.reserve(nodes.size());
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      if (stopped()) return;
      if (dff::similar(*first.key, *nodes[i].key)) {
        candidate.keys.push_back(nodes[i].key);
        candidate.files.insert(candidate.files.end(), nodes[i].files->begin(), nodes[i].files->end());
      } else {
        rest.push_back(nodes[i]);
      }
    }
    nodes.swap(rest);
    if (candidate.files.size() < 2) continue;

    std::sort(candidate.keys.begin(), candidate.keys.end());
    bool merged = false;
    for (auto& cluster : clusters) {
      if (cluster.keys == candidate.keys) {
        merged = true;
        break;
      }
      std::vector<const ImageHashValue*> shared;
      std::set_intersection(cluster.keys.begin(), cluster.keys.end(), candidate.keys.begin(), candidate.keys.end(),
                            std::back_inserter(shared));
      if (shared.empty()) continue;
      std::vector<const ImageHashValue*> keys;
      std::set_union(cluster.keys.begin(), cluster.keys.end(), candidate.keys.begin(), candidate.keys.end(),
                     std::back_inserter(keys));
      cluster.keys = std::move(keys);
      cluster.files.insert(cluster.files.end(), candidate.files.begin(), candidate.files.end());
      std::sort(cluster.files.begin(), cluster.files.end(),
                [](const File* a, const File* b) { return a->path < b->path || (a->path == b->path && a < b); });
      cluster.files.erase(std::unique(cluster.files.begin(), cluster.files.end()), cluster.files.end());
      merged = true;
      break;
    }
    if (!merged) clusters.push_back(std::move(candidate));
  }
  for (auto& cluster : clusters) {
    dropRepeatedFiles(cluster.files);
    if (cluster.files.size() > 1) similar.push_back(std::move(cluster.files));
  }
}

}  // namespace dff
