/*
 * Maps bundle identifiers to the UUID-named container folders under the home folder's
 * Library/Containers, caching every identifier it discovers in one shared map. A lookup first
 * checks the map under the lock; on a miss it lists the containers folder and, for each
 * 36-character folder name not yet mapped, reads that folder's metadata property list and records
 * the identifier it names. The lock is taken only around map access, never around file reading.
 * When nothing names the identifier, a newly generated random UUID is returned and not stored.
 */
#include "core/apps/ios_app_uuid_mapper.h"

#include <random>

#include "core/apps/property_list.h"
#include "core/foundation/file_manager.h"
#include "platform/locations.h"

namespace tw {

// Builds 32 random hex digits with hyphens before digits 8, 12, 16 and 20, giving the 8-4-4-4-12
// layout of 36 characters.
std::string makeUUIDString() {
  // One generator per thread, seeded once, so concurrent callers share no generator state.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<unsigned> nibble(0, 15);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) text.push_back('-');
    unsigned value = nibble(generator);
    if (i == 12) value = 4;                      // version 4
    // Keeps the low two random bits and sets the top bit, so this digit is always one of 8, 9, A
    // or B.
    if (i == 16) value = 8 | (value & 3);        // RFC 4122 variant
    text.push_back(kHex[value]);
  }
  return text;
}

void IOSAppUUIDMapper::clear() {
  std::lock_guard lock(_lock);
  uuids.clear();
}

CaseInsensitiveString IOSAppUUIDMapper::uuid(std::string_view bundleID) {
  const CaseInsensitiveString key(bundleID);
  auto known = [&]() -> std::optional<CaseInsensitiveString> {
    std::lock_guard lock(_lock);
    auto it = uuids.find(key);
    if (it == uuids.end()) return std::nullopt;
    return it->second;
  };
  // A known identifier returns without touching the disk.
  if (auto value = known()) return *value;

  const auto containers = platform::URL::fileURL(platform::Locations::home() + "/Library/Containers", true);
  auto entries = FileManager::resources(containers, {URLResourceKey::name});
  // The map is checked again because another thread may have filled it while the folder was
  // listed.
  if (!entries) return known().value_or(CaseInsensitiveString(makeUUIDString()));

  for (const auto& entry : *entries) {
    const std::string name = entry.resourceValues.name.value_or(entry.url.lastPathComponent());
    // A hyphenated UUID name is 36 characters; any other name cannot be a container folder and is
    // skipped.
    if (name.size() != 36) continue;
    const CaseInsensitiveString folder(name);
    {
      std::lock_guard lock(_lock);
      bool taken = false;
      for (const auto& [id, value] : uuids) {
        if (value == folder) {
          taken = true;
          break;
        }
      }
      // A folder already mapped to some identifier is not read again, so a repeated scan reads
      // only new folders.
      if (taken) continue;
    }
    auto metadata = readPropertyListStrings(entry.url.path() + "/.com.apple.containermanagerd.metadata.plist");
    if (!metadata) continue;
    auto identifier = metadata->find("MCMMetadataIdentifier");
    if (identifier == metadata->end()) continue;
    std::lock_guard lock(_lock);
    // Every identifier found is recorded, not just the requested one, so later lookups for other
    // identifiers hit the map.
    uuids[CaseInsensitiveString(identifier->second)] = folder;
  }
  // The random fallback is not stored, so the next lookup for the same identifier scans again.
  return known().value_or(CaseInsensitiveString(makeUUIDString()));
}

}  // namespace tw
