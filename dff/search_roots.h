// The search roots and excluded paths as the walk sees them: absolute, without
// ".", ".." or repeated slashes, with the links along them resolved once, so
// paths built below a root compare exactly with an excluded path, and a folder
// given twice (or inside another given folder) is walked once.
#pragma once

#include <vector>

#include "dff/path.h"

namespace dff {

// `path` made absolute (against the working folder) and resolved through its
// links; when it does not exist, only its text is cleaned. Bytes of names are
// kept as they are. With a `volume` (a prepared volume standing in for "/"), a
// path inside it is resolved as if the volume were "/": a link whose target is
// absolute, and a ".." at its top, stay inside the volume.
Path normalizedPath(const Path& path, const Path& volume = Path());

// Whether `inner` is `outer` or lies below it (both normalised).
bool isSameOrInside(const Path& inner, const Path& outer);

// The normalised roots in their given order, without repeats and without any
// root that lies inside another one.
std::vector<Path> searchRoots(const std::vector<Path>& roots, const Path& volume = Path());

}  // namespace dff
