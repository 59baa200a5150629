/*
 * Builds a photo library's list of photos from its SQLite databases. readPhotos first opens
 * database/photos.db and reads its libraryVersion. Below 4026, or with no such row, it walks the
 * legacy RK tables. Otherwise it opens database/Photos.sqlite and walks the modern asset tables,
 * picking the table by the model version kept in its metadata plist. Each row that is kept becomes
 * a Photo appended to library.photos, with its path built by joined, inLibrary and onVolume.
 */
#include "dff/photo_library_reader.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <stdexcept>

#include "core/foundation/plist_text.h"
#include "dff/sqlite_database.h"

namespace dff {

namespace {

// Read-only, no mutex needed (one thread), no URI tricks from the path.
class Database : public SqliteDatabase {
 public:
  explicit Database(const std::string& path)
      : SqliteDatabase(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, "Failed to open DB") {}
};
using Statement = SqliteStatement;

// Example: base "/lib/" with "x" gives "/lib/x", and so does base "/lib". An empty base gives
// "/x".
std::string joined(const std::string& base, const std::string& name) {
  if (!base.empty() && base.back() == '/') return base + name;
  return base + "/" + name;
}

// `library` + `relative`, with exactly one "/" between them.
std::string inLibrary(const PhotoLibrary& library, const std::string& relative) {
  return joined(library.path.str(), relative);
}

// The Photo keeps a pointer back to `library`. A stamp is set only when lstat information is
// given, so a photo whose file was missing has none.
void addPhoto(PhotoLibrary& library, std::string id, std::string path, std::int64_t size,
              const struct stat* info) {
  auto photo = std::make_shared<Photo>(std::move(id), Path(std::move(path)), size, &library);
  if (info) photo->stamp = Stamp::of(*info);
  library.photos.push_back(std::move(photo));
}

// An absolute path recorded in the library, on the library's volume.
std::string onVolume(const Path& volume, const std::string& absolute) {
  // Example: volume "/mnt/v" with "/Users/a/p.jpg" gives "/mnt/v/Users/a/p.jpg". With no volume,
  // or with "/", the path is kept as it is.
  if (volume.empty() || volume.str() == "/") return absolute;
  return volume.str() + absolute;
}

void readModernLayout(PhotoLibrary& library, const Database& db, const Path& volume) {
  std::int32_t modelVersion = 0;
  {
    // MAX yields one row even on an empty table, with NULLs that leave the version at 0. SQLite
    // takes the bare Z_PLIST from the row holding the maximum. The enclosing scope finalizes this
    // statement before the asset query is prepared.
    Statement metadata(db, "SELECT MAX(Z_VERSION), Z_PLIST FROM Z_METADATA");
    if (metadata.step() && !metadata.isNull(1)) {
      modelVersion = PhotoLibraryReader::modelVersionFromPlist(metadata.blob(1));
    }
  }
  // Model versions 13000 to 13999 keep assets in ZGENERICASSET and all others in ZASSET. Both
  // queries yield the same five columns in the same order, which the loop reads by index.
  const char* query =
      modelVersion >= 13000 && modelVersion <= 13999
          ? "SELECT ZGENERICASSET.ZUUID, ZGENERICASSET.ZDIRECTORY, ZGENERICASSET.ZFILENAME, "
            "ZGENERICASSET.ZCLOUDBATCHPUBLISHDATE, ZGENERICASSET.ZTRASHEDSTATE FROM ZGENERICASSET JOIN "
            "ZADDITIONALASSETATTRIBUTES ON ZADDITIONALASSETATTRIBUTES.ZASSET = ZGENERICASSET.Z_PK ORDER BY "
            "ZGENERICASSET.ZUUID"
          : "SELECT ZASSET.ZUUID, ZASSET.ZDIRECTORY, ZASSET.ZFILENAME, ZASSET.ZCLOUDBATCHPUBLISHDATE, "
            "ZASSET.ZTRASHEDSTATE FROM ZASSET JOIN ZADDITIONALASSETATTRIBUTES ON "
            "ZADDITIONALASSETATTRIBUTES.ZASSET = ZASSET.Z_PK ORDER BY ZASSET.ZUUID";
  Statement assets(db, query);
  while (assets.step()) {
    // A trashed state of 1 skips the asset. Rows lacking a uuid, directory or file name are
    // skipped too.
    if (!assets.isNull(4) && assets.integer(4) == 1) continue;
    auto uuid = assets.text(0), directory = assets.text(1), fileName = assets.text(2);
    if (!uuid || !directory || !fileName) continue;
    std::string path;
    // With no cloud publish date, an absolute directory is taken on the volume and a relative one
    // under originals. With a date, the file sits under the cloud sharing data.
    if (assets.isNull(3)) {
      path = !directory->empty() && directory->front() == '/'
                 ? joined(onVolume(volume, *directory), *fileName)
                 : joined(joined(inLibrary(library, "originals"), *directory), *fileName);
    } else {
      path = joined(joined(inLibrary(library, "resources/cloudsharing/data"), *directory), *fileName);
    }
    struct stat info {};
    // An asset whose file cannot be lstat'ed is dropped, because its size is taken from the file
    // itself.
    if (::lstat(path.c_str(), &info) != 0) continue;
    addPhoto(library, std::move(*uuid), std::move(path), info.st_size, &info);
  }
}

void readLegacyLayout(PhotoLibrary& library, const Database& db, const Path& volume) {
  std::map<std::int64_t, std::string> volumes;
  {
    // Volume ids are mapped to names first, so each version row can look up its master's volume.
    Statement query(db, "select RKVolume.modelId, RKVolume.name from RKVolume");
    while (query.step()) {
      if (query.isNull(0) || query.isNull(1)) continue;
      volumes[query.integer(0)] = *query.text(1);
    }
  }
  Statement versions(db,
                     "SELECT RKVersion.uuid, RKMaster.volumeId, RKMaster.imagePath, RKMaster.fileSize, "
                     "RKVersion.isInTrash FROM RKVersion, RKMaster WHERE RKVersion.masterUuid = RKMaster.uuid");
  while (versions.step()) {
    if (!versions.isNull(4) && versions.integer(4) == 1) continue;
    auto uuid = versions.text(0), imagePath = versions.text(2);
    if (!uuid || !imagePath) continue;
    std::string path;
    // With no volume id, the image path is relative to Masters. An id missing from the map drops
    // the row.
    if (versions.isNull(1)) {
      path = joined(inLibrary(library, "Masters"), *imagePath);
    } else {
      auto volumeName = volumes.find(versions.integer(1));
      if (volumeName == volumes.end()) continue;
      path = joined(joined(onVolume(volume, "/Volumes"), volumeName->second), *imagePath);
    }
    // Taken as recorded; its identity is known when the file is there.
    struct stat info {};
    const bool there = ::lstat(path.c_str(), &info) == 0;
    addPhoto(library, std::move(*uuid), std::move(path), versions.integer(3), there ? &info : nullptr);
  }
}

}  // namespace

// Each failure yields 0: empty bytes, an unparsable plist, a non-dictionary root, or a missing or
// non-integer PLModelVersion. The unsigned value is cast to 32 bits, and the parsed tree is freed
// on every path after a successful parse.
std::int32_t PhotoLibraryReader::modelVersionFromPlist(const std::string& bytes) {
  if (bytes.empty()) return 0;
  plist_t root = tw::parsePlist(bytes);
  if (!root) return 0;
  std::int32_t version = 0;
  if (::plist_get_node_type(root) == PLIST_DICT) {
    plist_t node = ::plist_dict_get_item(root, "PLModelVersion");
    if (node && ::plist_get_node_type(node) == PLIST_UINT) {
      uint64_t value = 0;
      ::plist_get_uint_val(node, &value);
      version = static_cast<std::int32_t>(value);
    }
  }
  ::plist_free(root);
  return version;
}

void PhotoLibraryReader::readPhotos(PhotoLibrary& library, const Path& volume) {
  std::int64_t version = 0;
  {
    // The legacy database is always opened first, and a failure to open it throws. Its scope
    // closes it before the modern database is opened.
    Database legacy(inLibrary(library, "database/photos.db"));
    {
      Statement query(legacy, "SELECT value from LiGlobals where LiGlobals.keyPath is 'libraryVersion'");
      // With no libraryVersion row the version stays 0, so the legacy layout is read.
      if (query.step()) version = query.integer(0);
    }
    if (version < 4026) {
      readLegacyLayout(library, legacy, volume);
      return;
    }
  }
  Database modern(inLibrary(library, "database/Photos.sqlite"));
  readModernLayout(library, modern, volume);
}

}  // namespace dff
