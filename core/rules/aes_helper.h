// Decrypts the documents the library ships encrypted (the rule document and the
// uninstall-script catalogue). The key and initialisation vector are build settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class AESHelper {
 public:
  static const AESHelper& shared();

  // The decrypted document as UTF-8 bytes with every NUL character removed; none when
  // the bytes do not decrypt or are not UTF-8.
  std::optional<std::vector<std::uint8_t>> decrypt(const std::vector<std::uint8_t>& data) const;
  // The same, as text.
  std::optional<std::string> decryptText(const std::vector<std::uint8_t>& data) const;
  // Encrypts a document the way the shipped ones are (tools and tests).
  std::optional<std::vector<std::uint8_t>> encrypt(const std::vector<std::uint8_t>& plain) const;

 private:
  AESHelper();
  struct Cipher {
    std::string key;
    std::string iv;
  };
  std::optional<Cipher> _aes;  // absent when the build's key or vector is not 16 bytes
};

}  // namespace tw
