// The caches of web browsers' profiles in a home: Firefox and the browsers built on
// Chromium (Chromium, Google Chrome, Brave, Microsoft Edge, Vivaldi, Opera), each as
// installed from the distribution, as a flatpak or as a snap. Only what the browser
// rebuilds by itself: the disk and code caches and the GPU shader caches. A profile's
// history, cookies, passwords, bookmarks and site storage are never among them. The
// caches of a browser that is running (its profile lock held by a live process) are
// left alone.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/junk_candidate.h"

namespace tw::platform {

// One candidate per cache folder, grouped by browser ("firefox", "chromium",
// "google-chrome", "brave", "microsoft-edge", "vivaldi", "opera").
std::vector<JunkCandidate> browserCacheCandidates(const LinuxPlaces& places, const ListFolder& list);

// The folders of the user's cache folders (the home's and each flatpak's) that belong
// to browsers, whether or not they hold anything: no other category reports them.
std::vector<std::string> browserCacheRoots(const LinuxPlaces& places);

// The process a profile lock names is running on this machine: a Chromium
// SingletonLock ("HOST-PID") or a Firefox lock ("ADDRESS:+PID"), both links.
bool isProfileLockLive(const std::string& lockLink);

}  // namespace tw::platform
