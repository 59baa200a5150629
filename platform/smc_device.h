// The system management controller as a device the library opens and sends fixed
// size request records to. Linux has no such controller: opening always fails with
// kSMCNoDevice. Tests install a device of their own that answers the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tw::platform {

using SMCStatus = std::int32_t;  // 0 on success
inline constexpr SMCStatus kSMCSuccess = 0;
inline constexpr SMCStatus kSMCError = static_cast<SMCStatus>(0xE00002BC);       // general failure
inline constexpr SMCStatus kSMCNoDevice = static_cast<SMCStatus>(0xE00002C0);    // no such device
inline constexpr SMCStatus kSMCBadArgument = static_cast<SMCStatus>(0xE00002C2); // invalid argument
inline constexpr SMCStatus kSMCNotOpen = static_cast<SMCStatus>(0xE00002CD);     // connection not open

class SMCDevice {
 public:
  virtual ~SMCDevice() = default;
  // One structure-method exchange: `input` of `inputSize` bytes in, at most
  // `*outputSize` bytes out (set to the bytes written).
  virtual SMCStatus callStructMethod(std::uint32_t selector, const void* input, std::size_t inputSize,
                                     void* output, std::size_t* outputSize) = 0;
};

// Connections are small numbers, 0 meaning none.
using SMCConnection = std::uint32_t;

// Opens the first controller into a new connection. kSMCNoDevice when there is none.
SMCStatus smcOpen(SMCConnection* connection);
SMCStatus smcClose(SMCConnection connection);
SMCStatus smcCallStructMethod(SMCConnection connection, std::uint32_t selector, const void* input,
                              std::size_t inputSize, void* output, std::size_t* outputSize);
// A short text for a status ("no such device", ...).
std::string smcStatusText(SMCStatus status);

// Where devices come from: nullptr (the default, and always on Linux) means none.
// Tests install a factory that hands out their scripted device.
void setSMCDeviceFactory(std::function<std::shared_ptr<SMCDevice>()> factory);
// True when a controller could be opened now (callers that would rather not print
// the readers' diagnostics ask first).
bool smcDeviceAvailable();

}  // namespace tw::platform
