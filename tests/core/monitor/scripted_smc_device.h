// A controller for tests: answers request records from a table of keys and keeps
// every request it was sent, byte for byte.
#pragma once

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/monitor/smc_key_data.h"
#include "platform/smc_device.h"

namespace tw::test {

class ScriptedSMCDevice final : public platform::SMCDevice {
 public:
  struct Key {
    std::string type;
    std::vector<std::uint8_t> bytes;  // dataSize = bytes.size()
  };
  // Result code the device places in the reply for every miss: an unknown key, a byte-count
  // mismatch, an index past the end, or an unrecognised command.
  static constexpr std::uint8_t kKeyNotFound = 132;

  void reset() {
    std::lock_guard lock(mutex);
    keys.clear();
    order.clear();
    requests.clear();
  }
  // A new key is appended to order, which fixes its position for read-index requests. Setting an
  // existing key replaces its type and bytes but keeps its position.
  void set(const std::string& key, const std::string& type, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex);
    if (!keys.count(key)) order.push_back(key);
    keys[key] = {type, std::move(bytes)};
  }
  // Returns a copy of the recorded requests, taken under the lock, so callers can inspect it while
  // the device keeps being used.
  std::vector<std::array<std::uint8_t, 80>> sent() {
    std::lock_guard lock(mutex);
    return requests;
  }

  platform::SMCStatus callStructMethod(std::uint32_t selector, const void* input, std::size_t inputSize, void* output,
                                       std::size_t* outputSize) override {
    std::lock_guard lock(mutex);
    // Only the handle selector with an 80-byte record in, and at least 80 bytes of room out, is
    // accepted. Other calls return a bad-argument status and are not recorded.
    if (selector != kSMCHandleYPCEvent || inputSize != 80 || *outputSize < 80) return platform::kSMCBadArgument;
    std::array<std::uint8_t, 80> raw;
    std::memcpy(raw.data(), input, 80);
    // Every accepted request is stored byte for byte before it is decoded. The call itself always
    // returns success; misses are reported only through out.result.
    requests.push_back(raw);
    SMCKeyData_t in;
    std::memcpy(&in, input, 80);
    SMCKeyData_t out{};
    out.key = in.key;
    auto found = keys.find(keyText(in.key));
    switch (in.data8) {
      case kSMCCmdReadKeyInfo:
        if (found == keys.end()) {
          out.result = kKeyNotFound;
        } else {
          out.keyInfo.dataSize = static_cast<std::uint32_t>(found->second.bytes.size());
          out.keyInfo.dataType = smcFourCC(found->second.type.c_str());
        }
        break;
      case kSMCCmdReadBytes:
        // Reading bytes requires the caller's keyInfo.dataSize to equal the stored length, so a
        // reader has to ask for key information first.
        if (found == keys.end() || in.keyInfo.dataSize != found->second.bytes.size()) {
          out.result = kKeyNotFound;
        } else {
          std::memcpy(out.bytes, found->second.bytes.data(), found->second.bytes.size());
        }
        break;
      case kSMCCmdReadIndex:
        // data32 is a zero-based position in insertion order.
        if (in.data32 < order.size()) out.key = smcFourCC(order[in.data32].c_str());
        else out.result = kKeyNotFound;
        break;
      default:
        out.result = kKeyNotFound;
    }
    std::memcpy(output, &out, 80);
    *outputSize = 80;
    return platform::kSMCSuccess;
  }

  // Unpacks a key whose first character sits in the most significant byte, the inverse of
  // smcFourCC.
  static std::string keyText(std::uint32_t key) {
    return {static_cast<char>(key >> 24), static_cast<char>(key >> 16), static_cast<char>(key >> 8),
            static_cast<char>(key)};
  }

 private:
  std::mutex mutex;
  std::map<std::string, Key> keys;
  std::vector<std::string> order;
  std::vector<std::array<std::uint8_t, 80>> requests;
};

}  // namespace tw::test
