/*
 * Holds the build's key and vector once per process and decrypts or encrypts the shipped documents
 * with them. decrypt() goes through decryptText(), so both apply the same UTF-8 check and NUL
 * removal.
 */
#include "core/rules/aes_helper.h"

#include <unicode/ustring.h>

#include <algorithm>

#include "core/rules/aes_cbc.h"

#ifndef TW_RULE_AES_KEY
#error "TW_RULE_AES_KEY is set by the build (resources/CMakeLists.txt)"
#endif
#ifndef TW_RULE_AES_IV
#error "TW_RULE_AES_IV is set by the build (resources/CMakeLists.txt)"
#endif

namespace tw {
namespace {

bool isValidUTF8(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  // Preflighting without a buffer reports overflow for valid input, so overflow and the
  // not-terminated warning count as valid; an invalid sequence gives an error status.
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

}  // namespace

AESHelper::AESHelper() {
  Cipher cipher{TW_RULE_AES_KEY, TW_RULE_AES_IV};
  // A key or vector of the wrong size leaves _aes empty, so every later call returns none.
  if (cipher.key.size() == 16 && cipher.iv.size() == 16) _aes = std::move(cipher);
}

const AESHelper& AESHelper::shared() {
  static const AESHelper instance;
  return instance;
}

std::optional<std::string> AESHelper::decryptText(const std::vector<std::uint8_t>& data) const {
  if (!_aes) return std::nullopt;
  auto plain = crypto::aes128CBCDecrypt(data, _aes->key, _aes->iv);
  if (!plain) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  if (!isValidUTF8(text)) return std::nullopt;
  // NULs are removed only after the UTF-8 check, so they take no part in it.
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

std::optional<std::vector<std::uint8_t>> AESHelper::decrypt(const std::vector<std::uint8_t>& data) const {
  auto text = decryptText(data);
  if (!text) return std::nullopt;
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

std::optional<std::vector<std::uint8_t>> AESHelper::encrypt(const std::vector<std::uint8_t>& plain) const {
  if (!_aes) return std::nullopt;
  return crypto::aes128CBCEncrypt(plain, _aes->key, _aes->iv);
}

}  // namespace tw
