/*
 * Checks that the photo-library reader turns a library folder's SQLite databases into photo
 * entries with an id, a path and a size, and that the duplicate finder searches such a library
 * like a folder of files. The helpers build each library by hand: exec and openDb run the SQL,
 * binaryPlistWithModelVersion makes the metadata blob that carries the model version, and
 * makeModernLibrary writes both databases and the files on disk. photosOf reduces the reader's
 * output to a map that a test can compare as a whole. The legacy test writes its own database, and
 * the last tests pass libraries to a DuplicateFileFinder and inspect the groups.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "dff/duplicate_file_finder.h"
#include "dff/photo_library_reader.h"
#include "tests/support/temp_dir.h"

namespace dff {
namespace {

using tw::test::TempDir;

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  // A failed ASSERT here returns only from exec, not from the calling test, which goes on with the
  // next statement; the message carries SQLite's error text and the SQL that failed.
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
}

sqlite3* openDb(const std::string& path) {
  sqlite3* db = nullptr;
  // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns void.
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  return db;
}

std::string binaryPlistWithModelVersion(std::uint64_t version) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "PLModelVersion", plist_new_uint(version));
  char* bytes = nullptr;
  uint32_t length = 0;
  // plist_to_bin allocates the bytes, so they are copied into the string before being freed with
  // std::free.
  plist_to_bin(dict, &bytes, &length);
  std::string result(bytes, length);
  std::free(bytes);
  plist_free(dict);
  return result;
}

// A modern library: the global-version database plus the asset database.
void makeModernLibrary(const TempDir& dir, const std::string& lib, std::uint64_t modelVersion) {
  // SQLite creates a missing database file but not its folder, so the database folder is made
  // first.
  dir.makeDir(lib + "/database");
  sqlite3* globals = openDb(dir / (lib + "/database/photos.db"));
  // The modern library gets libraryVersion 6000, where the legacy test below uses 3000.
  exec(globals, "CREATE TABLE LiGlobals (keyPath TEXT, value INTEGER);"
                "INSERT INTO LiGlobals VALUES ('libraryVersion', 6000);");
  sqlite3_close(globals);

  sqlite3* db = openDb(dir / (lib + "/database/Photos.sqlite"));
  // Model versions 13000 to 13999 keep assets in ZGENERICASSET and all others in ZASSET; 13500
  // takes the first table and 14000 the second.
  const std::string table = modelVersion >= 13000 && modelVersion <= 13999 ? "ZGENERICASSET" : "ZASSET";
  exec(db, "CREATE TABLE Z_METADATA (Z_VERSION INTEGER, Z_PLIST BLOB);"
           "CREATE TABLE " + table + " (Z_PK INTEGER PRIMARY KEY, ZUUID TEXT, ZDIRECTORY TEXT, ZFILENAME TEXT, "
           "ZCLOUDBATCHPUBLISHDATE REAL, ZTRASHEDSTATE INTEGER);"
           "CREATE TABLE ZADDITIONALASSETATTRIBUTES (Z_PK INTEGER PRIMARY KEY, ZASSET INTEGER);");
  sqlite3_stmt* insert = nullptr;
  // The plist is binary, so it is bound as a blob rather than written into the SQL text.
  sqlite3_prepare_v2(db, "INSERT INTO Z_METADATA VALUES (1, ?)", -1, &insert, nullptr);
  std::string plist = binaryPlistWithModelVersion(modelVersion);
  sqlite3_bind_blob(insert, 1, plist.data(), static_cast<int>(plist.size()), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
  sqlite3_finalize(insert);
  // A folder outside the library, stored as an absolute ZDIRECTORY for the photo referenced in
  // place.
  const std::string absolute = dir / "elsewhere";
  // Of these seven rows, the reader is expected to return only U1, U4 and U5.
  exec(db, "INSERT INTO " + table + " VALUES "
           "(1, 'U1', 'A', 'one.jpg', NULL, 0),"
           "(2, 'U2', 'A', 'two.jpg', NULL, 1),"                       // trashed
           "(3, 'U3', 'B', NULL, NULL, 0),"                            // no file name
           "(4, 'U4', 'C', 'shared.jpg', 5.0, 0),"                     // shared through the cloud
           "(5, 'U5', '" + absolute + "', 'abs.jpg', NULL, 0),"        // referenced in place
           "(6, 'U6', 'A', 'missing.jpg', NULL, 0),"                   // file gone
           "(7, 'U7', 'A', 'no-attributes.jpg', NULL, 0);"             // no attribute row: not joined
           "INSERT INTO ZADDITIONALASSETATTRIBUTES (ZASSET) VALUES (1),(2),(3),(4),(5),(6);");
  sqlite3_close(db);
  // two.jpg and no-attributes.jpg exist on disk, so their absence from the result comes from the
  // trashed state and the missing attribute row. Their lengths (4, 3 and 5 bytes) are the sizes
  // the tests expect.
  dir.writeFile(lib + "/originals/A/one.jpg", "1111");
  dir.writeFile(lib + "/originals/A/two.jpg", "2222");
  dir.writeFile(lib + "/originals/A/no-attributes.jpg", "7777");
  dir.writeFile(lib + "/resources/cloudsharing/data/C/shared.jpg", "444");
  dir.writeFile("elsewhere/abs.jpg", "55555");
}

std::map<std::string, std::pair<std::string, std::int64_t>> photosOf(PhotoLibrary& library) {
  std::map<std::string, std::pair<std::string, std::int64_t>> result;
  for (const auto& photo : library.photos) {
    EXPECT_EQ(photo->parent, &library);
    // The map is keyed by id, so two photos with the same id would leave only the last one in the
    // result.
    result[photo->id] = {photo->path.str(), photo->size};
  }
  return result;
}

TEST(PhotoLibraryReader, ReadsTheModernLayoutForEitherModelVersion) {
  // One version for each asset table chosen in makeModernLibrary.
  for (std::uint64_t version : {13500u, 14000u}) {
    TempDir dir;
    makeModernLibrary(dir, "Lib.photoslibrary", version);
    PhotoLibrary library(Path(dir / "Lib.photoslibrary"));
    PhotoLibraryReader::readPhotos(library);
    auto photos = photosOf(library);
    const std::string lib = dir / "Lib.photoslibrary";
    EXPECT_EQ(photos, (std::map<std::string, std::pair<std::string, std::int64_t>>{
                          {"U1", {lib + "/originals/A/one.jpg", 4}},
                          {"U4", {lib + "/resources/cloudsharing/data/C/shared.jpg", 3}},
                          {"U5", {dir / "elsewhere/abs.jpg", 5}}}))
        << "model version " << version;
  }
}

// No photo files are written, so the expected sizes are the recorded fileSize values. A master
// with no volume sits under the library's Masters folder, volume 7 maps to a folder named after
// the volume, volume 8 has no name and is dropped, V4 is in the trash, and M5 has no image path.
TEST(PhotoLibraryReader, ReadsTheLegacyLayoutAsRecorded) {
  TempDir dir;
  dir.makeDir("Old.photolibrary/database");
  sqlite3* db = openDb(dir / "Old.photolibrary/database/photos.db");
  exec(db, "CREATE TABLE LiGlobals (keyPath TEXT, value INTEGER);"
           "INSERT INTO LiGlobals VALUES ('libraryVersion', 3000);"
           "CREATE TABLE RKVolume (modelId INTEGER, name TEXT);"
           "INSERT INTO RKVolume VALUES (7, 'External'), (8, NULL);"
           "CREATE TABLE RKMaster (uuid TEXT, volumeId INTEGER, imagePath TEXT, fileSize INTEGER);"
           "CREATE TABLE RKVersion (uuid TEXT, masterUuid TEXT, isInTrash INTEGER);"
           "INSERT INTO RKMaster VALUES ('M1', NULL, '2010/a.jpg', 100), ('M2', 7, 'b.jpg', 200),"
           " ('M3', 8, 'c.jpg', 300), ('M4', NULL, 'd.jpg', 400), ('M5', NULL, NULL, 500);"
           "INSERT INTO RKVersion VALUES ('V1', 'M1', 0), ('V2', 'M2', 0), ('V3', 'M3', 0), ('V4', 'M4', 1),"
           " ('V5', 'M5', 0);");
  sqlite3_close(db);
  PhotoLibrary library(Path(dir / "Old.photolibrary"));
  PhotoLibraryReader::readPhotos(library);
  EXPECT_EQ(photosOf(library), (std::map<std::string, std::pair<std::string, std::int64_t>>{
                                   {"V1", {dir / "Old.photolibrary/Masters/2010/a.jpg", 100}},
                                   {"V2", {"/Volumes/External/b.jpg", 200}}}));
}

// A library with no database and one whose database is 4096 bytes of 'g' both throw. The search
// below is not wrapped in EXPECT_THROW, so the finder must absorb the error and return no groups.
TEST(PhotoLibraryReader, CorruptOrMissingDatabasesThrowAndLeaveTheLibraryEmptyInASearch) {
  TempDir dir;
  PhotoLibrary missing(Path(dir / "None.photoslibrary"));
  EXPECT_THROW(PhotoLibraryReader::readPhotos(missing), std::runtime_error);
  dir.writeFile("Bad.photoslibrary/database/photos.db", std::string(4096, 'g'));
  PhotoLibrary corrupt(Path(dir / "Bad.photoslibrary"));
  EXPECT_THROW(PhotoLibraryReader::readPhotos(corrupt), std::runtime_error);
  // A blob that is not a plist gives model version 0.
  EXPECT_EQ(PhotoLibraryReader::modelVersionFromPlist("garbage"), 0);

  DuplicateFileFinder finder(nullptr, nullptr);
  finder.roots = {Path(dir / "Bad.photoslibrary")};
  Groups duplicates, similar;
  finder.find(duplicates, similar, true);
  EXPECT_TRUE(duplicates.empty());
}

// A root named like a library in any letter case is searched as a library: its
// photos are compared with each other like files.
TEST(PhotoLibraryReader, LibraryRootsContributeTheirPhotos) {
  TempDir dir;
  // The upper-case name checks that the library extension is matched in any letter case.
  makeModernLibrary(dir, "Lib.PHOTOSLIBRARY", 14000);
  // Only these two files now share contents; the other photos differ, so exactly one group is
  // expected.
  dir.writeFile("Lib.PHOTOSLIBRARY/originals/A/one.jpg", "same bytes");
  dir.writeFile("elsewhere/abs.jpg", "same bytes");
  DuplicateFileFinder finder(nullptr, nullptr);
  finder.roots = {Path(dir / "Lib.PHOTOSLIBRARY")};
  Groups duplicates, similar;
  finder.find(duplicates, similar, true);
  ASSERT_EQ(duplicates.size(), 1u);
  std::set<std::string> ids;
  // dynamic_cast to a reference throws std::bad_cast if an item is not a Photo, so this also
  // checks that library members come back as photos.
  for (File* item : duplicates[0]) ids.insert(dynamic_cast<Photo&>(*item).id);
  EXPECT_EQ(ids, (std::set<std::string>{"U1", "U5"}));
}

// A photo reached twice (through the library and through a searched folder, or by
// two stored paths, one through a link or with ".") is one file: never its own copy.
TEST(PhotoLibraryReader, APhotoReachedTwiceIsOneFile) {
  TempDir dir;
  dir.makeDir("Lib.photoslibrary/database");
  sqlite3* globals = openDb(dir / "Lib.photoslibrary/database/photos.db");
  exec(globals, "CREATE TABLE LiGlobals (keyPath TEXT, value INTEGER);"
                "INSERT INTO LiGlobals VALUES ('libraryVersion', 6000);");
  sqlite3_close(globals);
  sqlite3* db = openDb(dir / "Lib.photoslibrary/database/Photos.sqlite");
  exec(db, "CREATE TABLE Z_METADATA (Z_VERSION INTEGER, Z_PLIST BLOB);"
           "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZUUID TEXT, ZDIRECTORY TEXT, ZFILENAME TEXT, "
           "ZCLOUDBATCHPUBLISHDATE REAL, ZTRASHEDSTATE INTEGER);"
           "CREATE TABLE ZADDITIONALASSETATTRIBUTES (Z_PK INTEGER PRIMARY KEY, ZASSET INTEGER);"
           "INSERT INTO ZASSET VALUES (1, 'U1', 'A', 'one.jpg', NULL, 0), (2, 'U2', './A', 'one.jpg', NULL, 0),"
           " (3, 'U3', '" + (dir / "via") + "', 'pic.jpg', NULL, 0);"
           "INSERT INTO ZADDITIONALASSETATTRIBUTES (ZASSET) VALUES (1), (2), (3);");
  sqlite3_close(db);
  // Both files are 20 bytes long but differ in content, so any group here could only come from one
  // file being counted twice.
  dir.writeFile("Lib.photoslibrary/originals/A/one.jpg", "twenty bytes of data");
  dir.writeFile("real/pic.jpg", "other twenty bytes..");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "via").c_str()), 0);

  DuplicateFileFinder finder(nullptr, nullptr);
  finder.roots = {Path(dir / "Lib.photoslibrary"), Path(dir / "real")};
  Groups duplicates, similar;
  finder.find(duplicates, similar, true);
  EXPECT_TRUE(duplicates.empty()) << duplicates.size() << " groups";
  // The finder's files are released once the groups are no longer used.
  finder.releaseFiles();
}

}  // namespace
}  // namespace dff
