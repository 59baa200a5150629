/*
 * Lists crash reports in /var/crash and systemd core files in /var/lib/systemd/coredump of the
 * scanned root as candidates.
 */
#include "platform/linux/crash_reports.h"

namespace tw::platform {

std::vector<JunkCandidate> crashReportCandidates(const LinuxPlaces& places, const ListFolder& list) {
  std::vector<JunkCandidate> found;
  const std::string crash = places.system("/var/crash");
  if (auto entries = list(crash)) {
    for (const auto& entry : *entries) {
      if (entry.name.front() == '.') continue;  // apport's lock
      // Both plain reports and dump folders are taken, each marked with whether it is a folder.
      if (entry.kind == ListedEntry::Kind::file || entry.kind == ListedEntry::Kind::folder) {
        found.push_back({crash + "/" + entry.name, {}, std::nullopt, "crash", false,
                         entry.kind == ListedEntry::Kind::folder});
      }
    }
  }
  const std::string coredumps = places.system("/var/lib/systemd/coredump");
  if (auto entries = list(coredumps)) {
    for (const auto& entry : *entries) {
      // rfind from position 0 is a prefix test: "core.bash.1000" is taken, "mycore.x" is not.
      if (entry.kind == ListedEntry::Kind::file && entry.name.rfind("core.", 0) == 0) {
        found.push_back({coredumps + "/" + entry.name, {}, std::nullopt, "coredump", false});
      }
    }
  }
  return found;
}

}  // namespace tw::platform
