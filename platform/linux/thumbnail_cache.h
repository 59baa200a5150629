// The freedesktop thumbnail cache ($XDG_CACHE_HOME/thumbnails, and the older
// ~/.thumbnails): one PNG per thumbnailed file in normal/, large/, x-large/,
// xx-large/ and fail/PROGRAM/, each naming its original in the text chunk
// "Thumb::URI". A thumbnail whose original (a local file) no longer exists can never
// be shown again; so can none that names no original. The others are rebuilt on
// demand and go only when asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/junk_candidate.h"

namespace tw::platform {

// The Thumb::URI text of a PNG file (tEXt, zTXt or iTXt); none when the file is not a
// PNG or names no original.
std::optional<std::string> thumbnailURI(const std::string& path);

// The local path a file: URI names (percent-decoded bytes; host empty or "localhost");
// none for another scheme, another host or a malformed URI.
std::optional<std::string> pathOfFileURI(std::string_view uri);

// The thumbnails that can go: those of originals that no longer exist (and those that
// name none), or every thumbnail when `all`.
std::vector<JunkCandidate> thumbnailCandidates(const LinuxPlaces& places, const ListFolder& list, bool all);

}  // namespace tw::platform
