// Lists the photos of a photo library from its SQLite database (the legacy
// layout before library version 4026, the modern one after). The database is
// outside input: it is opened read-only and only fixed query texts run on it.
#pragma once

#include <cstdint>
#include <string>

#include "dff/items.h"

namespace dff {

class PhotoLibraryReader {
 public:
  // Fills `library.photos`. Throws std::runtime_error ("Failed to open DB", or a
  // query failure) when the database cannot be read. Absolute paths the library
  // records name places on its own volume: with a `volume` (a prepared volume
  // standing in for "/") they are read inside it.
  static void readPhotos(PhotoLibrary& library, const Path& volume = Path());

  // The model version kept in a modern library's metadata property list (0 when absent).
  static std::int32_t modelVersionFromPlist(const std::string& plistBytes);
};

}  // namespace dff
