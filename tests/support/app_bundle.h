// A minimal application bundle for the tests that lay out a volume: an Info.plist with
// its identifier, name and executable, and the executable.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace tw::test {

// Writes the bundle `bundle` ("Applications/Editor.app") inside `dir`.
inline void writeAppBundle(const TempDir& dir, const std::string& bundle, const std::string& id,
                           const std::string& name) {
  dir.writeFile(bundle + "/Contents/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>" + id + "</string>"
                "<key>CFBundleName</key><string>" + name + "</string>"
                "<key>CFBundlePackageType</key><string>APPL</string>"
                "<key>CFBundleExecutable</key><string>" + name + "</string></dict></plist>\n");
  dir.writeFile(bundle + "/Contents/MacOS/" + name, "#!/bin/sh\n");
}

}  // namespace tw::test
