// Flatpak runtimes no installed application uses, as `flatpak uninstall --unused`
// understands it, read from the installations' folders: the system one
// (/var/lib/flatpak) and the user's ($XDG_DATA_HOME/flatpak). A runtime is in use
// when an application of any installation names it as its runtime or SDK, when it
// extends something in use (its [ExtensionOf] ref), or when it fills an extension
// point of something in use (GL drivers, codecs, locales). When in doubt it is in use:
// a runtime whose metadata cannot be read, an extension that names nothing it
// extends, and every system runtime when another user's installation cannot be read
// (their applications may use it).
#pragma once

#include <string>
#include <vector>

#include "platform/linux/junk_candidate.h"

namespace tw::platform {

// One candidate per unused runtime: its folder (installation/runtime/ID/ARCH/BRANCH)
// and `flatpak uninstall --system|--user --noninteractive runtime/ID/ARCH/BRANCH`
// (the system's needs root).
std::vector<JunkCandidate> unusedFlatpakRuntimes(const LinuxPlaces& places, const ListFolder& list);

}  // namespace tw::platform
