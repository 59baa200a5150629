// AES-128 in cipher-block chaining mode with PKCS#7 padding, on raw bytes. Shared by
// the library (decrypting the shipped documents) and the build tool that encrypts them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tw::crypto {

using Bytes = std::vector<std::uint8_t>;

// `key` and `iv` must be exactly 16 bytes each; otherwise, or when the cipher text is
// not a whole number of blocks or its padding is wrong, the result is empty.
std::optional<Bytes> aes128CBCDecrypt(const Bytes& cipherText, std::string_view key, std::string_view iv);
std::optional<Bytes> aes128CBCEncrypt(const Bytes& plainText, std::string_view key, std::string_view iv);

}  // namespace tw::crypto
