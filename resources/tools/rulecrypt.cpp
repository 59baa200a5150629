// rulecrypt: encrypts a plaintext document into the form the library ships (and back),
// with the key and initialisation vector the library is built with.
//
//   rulecrypt encrypt PLAIN ENCRYPTED
//   rulecrypt decrypt ENCRYPTED PLAIN
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "core/rules/aes_cbc.h"

namespace {

std::optional<tw::crypto::Bytes> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  tw::crypto::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

bool writeFile(const std::string& path, const tw::crypto::Bytes& data) {
  // Written beside the target and renamed, so a failed run never leaves half a file.
  std::string temporary = path + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int usage() {
  std::fprintf(stderr, "usage: rulecrypt encrypt PLAIN ENCRYPTED\n       rulecrypt decrypt ENCRYPTED PLAIN\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const bool encrypt = std::strcmp(argv[1], "encrypt") == 0;
  if (!encrypt && std::strcmp(argv[1], "decrypt") != 0) return usage();

  auto input = readFile(argv[2]);
  if (!input) {
    std::fprintf(stderr, "rulecrypt: cannot read %s\n", argv[2]);
    return 1;
  }
  auto output = encrypt ? tw::crypto::aes128CBCEncrypt(*input, TW_RULE_AES_KEY, TW_RULE_AES_IV)
                        : tw::crypto::aes128CBCDecrypt(*input, TW_RULE_AES_KEY, TW_RULE_AES_IV);
  if (!output) {
    std::fprintf(stderr, "rulecrypt: %s failed for %s (wrong key or not an encrypted document)\n", argv[1], argv[2]);
    return 1;
  }
  if (!writeFile(argv[3], *output)) {
    std::fprintf(stderr, "rulecrypt: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
