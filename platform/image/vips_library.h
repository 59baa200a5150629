// libvips, opened on first use rather than linked: it brings a hundred libraries whose
// loading would otherwise cost every command of the tool its start-up time, while only
// the formats beyond JPEG and PNG need it. Without it those formats are not decoded.
#pragma once

#include <vips/vips.h>

namespace tw::platform::image {

struct VipsLibrary {
  void (*concurrencySet)(int);
  void (*cacheSetMax)(int);
  GType (*typeFind)(const char* base, const char* nickname);
  VipsImage* (*imageNewFromFile)(const char* name, ...);
  void (*errorClear)();
  int (*autorot)(VipsImage* in, VipsImage** out, ...);
  gboolean (*imageHasAlpha)(VipsImage* image);
  VipsArrayDouble* (*arrayDoubleNewv)(int n, ...);
  int (*flatten)(VipsImage* in, VipsImage** out, ...);
  void (*areaUnref)(VipsArea* area);
  int (*colourspace)(VipsImage* in, VipsImage** out, VipsInterpretation space, ...);
  int (*castUchar)(VipsImage* in, VipsImage** out, ...);
  void* (*imageWriteToMemory)(VipsImage* in, size_t* size);
  GType (*imageGetTypeof)(const VipsImage* image, const char* name);
  int (*imageGetString)(const VipsImage* image, const char* name, const char** out);
};

// The library, opened and initialised once per process (one thread of its own per
// call, no operation cache); null when it cannot be opened or is not the version the
// tool was built against.
const VipsLibrary* vipsLibrary();

}  // namespace tw::platform::image
