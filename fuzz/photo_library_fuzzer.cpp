// A photo library's database, mutated: the input is written as both database files
// of a library folder (one file can hold the tables of either layout) and read.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "dff/photo_library_reader.h"
#include "fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::fuzz::writeInput("Library.photoslibrary/database/photos.db", data, size);
  tw::fuzz::writeInput("Library.photoslibrary/database/Photos.sqlite", data, size);
  dff::PhotoLibrary library(dff::Path(tw::fuzz::scratchFolder() + "/Library.photoslibrary"));
  try {
    dff::PhotoLibraryReader::readPhotos(library);
  } catch (const std::runtime_error&) {
    // The reader's documented answer to a database it cannot read.
  }
  return 0;
}
