// The user's caches: the children of $XDG_CACHE_HOME (each under its own name) and of
// each flatpak's cache folder ~/.var/app/ID/cache (under the flatpak's id), except
// what another category reports (browsers, thumbnails, developers' tools) and the
// caches a running desktop rebuilds at once, which removing gains nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/junk_candidate.h"

namespace tw::platform {

// True for a cache the desktop session rebuilds as soon as it is gone (or holds open
// while it runs): font and icon caches, GPU shader caches, media and input-method
// registries, the desktop's file index, session state kept among caches.
bool isDesktopCacheName(std::string_view name);

// `leftToOthers`: folders other categories report; a child that is one of them, or
// holds one, is not offered here.
std::vector<JunkCandidate> userCacheCandidates(const LinuxPlaces& places, const ListFolder& list,
                                               const std::vector<std::string>& leftToOthers);

}  // namespace tw::platform
