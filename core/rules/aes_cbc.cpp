/*
 * Wraps the OpenSSL EVP interface for AES-128-CBC with padding. Both directions share one routine
 * that checks sizes, runs a single update over the whole input and a final step, and returns the
 * bytes written.
 */
#include "core/rules/aes_cbc.h"

#include <openssl/evp.h>

#include <memory>

namespace tw::crypto {
namespace {

constexpr std::size_t kBlockSize = 16;

struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::optional<Bytes> run(const Bytes& input, std::string_view key, std::string_view iv, bool encrypt) {
  if (key.size() != kBlockSize || iv.size() != kBlockSize) return std::nullopt;
  // Only decryption needs whole blocks; encryption pads any length, zero included, up to the next
  // block.
  if (!encrypt && input.size() % kBlockSize != 0) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, ivBytes, encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  EVP_CIPHER_CTX_set_padding(context.get(), 1);  // PKCS#7

  // Padding adds at most one block, so the input size plus 16 bytes holds the output of both
  // steps.
  Bytes output(input.size() + kBlockSize);
  int written = 0;
  int finalWritten = 0;
  if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1) {
    return std::nullopt;
  }
  // When decrypting, the final step fails on wrong padding, which makes the result empty.
  if (EVP_CipherFinal_ex(context.get(), output.data() + written, &finalWritten) != 1) return std::nullopt;
  output.resize(static_cast<std::size_t>(written + finalWritten));
  return output;
}

}  // namespace

std::optional<Bytes> aes128CBCDecrypt(const Bytes& cipherText, std::string_view key, std::string_view iv) {
  return run(cipherText, key, iv, false);
}

std::optional<Bytes> aes128CBCEncrypt(const Bytes& plainText, std::string_view key, std::string_view iv) {
  return run(plainText, key, iv, true);
}

}  // namespace tw::crypto
