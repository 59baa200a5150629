#include "platform/image/vips_library.h"

#include <dlfcn.h>

#include <mutex>

#ifndef TW_VIPS_SONAME
#define TW_VIPS_SONAME "libvips.so.42"
#endif

namespace tw::platform::image {
namespace {

template <class Function>
bool resolve(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  return function != nullptr;
}

const VipsLibrary* openVips() {
  void* handle = ::dlopen(TW_VIPS_SONAME, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return nullptr;
  static VipsLibrary library;
  int (*version)(int) = nullptr;
  int (*init)(const char*) = nullptr;
  const bool complete =
      resolve(handle, "vips_version", version) && resolve(handle, "vips_init", init) &&
      resolve(handle, "vips_concurrency_set", library.concurrencySet) &&
      resolve(handle, "vips_cache_set_max", library.cacheSetMax) &&
      resolve(handle, "vips_type_find", library.typeFind) &&
      resolve(handle, "vips_image_new_from_file", library.imageNewFromFile) &&
      resolve(handle, "vips_error_clear", library.errorClear) &&
      resolve(handle, "vips_autorot", library.autorot) &&
      resolve(handle, "vips_image_hasalpha", library.imageHasAlpha) &&
      resolve(handle, "vips_array_double_newv", library.arrayDoubleNewv) &&
      resolve(handle, "vips_flatten", library.flatten) && resolve(handle, "vips_area_unref", library.areaUnref) &&
      resolve(handle, "vips_colourspace", library.colourspace) &&
      resolve(handle, "vips_cast_uchar", library.castUchar) &&
      resolve(handle, "vips_image_write_to_memory", library.imageWriteToMemory) &&
      resolve(handle, "vips_image_get_typeof", library.imageGetTypeof) &&
      resolve(handle, "vips_image_get_string", library.imageGetString);
  // The interface version the headers describe (what the tool's start-up check of the
  // library would compare), then the library's own start.
  if (!complete || version(3) - version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE || init("tidewell") != 0) {
    return nullptr;  // the handle stays open: what the library registered may be in use
  }
  library.concurrencySet(1);  // callers decode several images in parallel themselves
  library.cacheSetMax(0);
  return &library;
}

}  // namespace

const VipsLibrary* vipsLibrary() {
  static const VipsLibrary* library = openVips();
  return library;
}

}  // namespace tw::platform::image
