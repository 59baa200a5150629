// Crash reports and core dumps: apport's and kdump's reports in /var/crash (files and
// dump folders; its hidden lock files stay) and systemd-coredump's core files in
// /var/lib/systemd/coredump.
#pragma once

#include <vector>

#include "platform/linux/junk_candidate.h"

namespace tw::platform {

std::vector<JunkCandidate> crashReportCandidates(const LinuxPlaces& places, const ListFolder& list);

}  // namespace tw::platform
