// A running MD5 context. `hashValue` finalises a copy, so the running context can
// keep taking bytes afterwards (digests of partial reads are only compared with
// each other within one search).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/md5.h>

#include "dff/hash_value.h"

namespace dff {

class MD5 {
 public:
  MD5() { reset(); }
  void reset() { MD5_Init(&_context); }
  void update(const void* data, std::size_t length) { MD5_Update(&_context, data, length); }
  template <class T>
  void updateValue(const T& value) {
    update(&value, sizeof value);  // native byte order (little-endian here)
  }
  // The digest of everything fed so far; the context stays usable.
  void hashValue(HashValue& out) const {
    MD5_CTX copy = _context;
    MD5_Final(out.bytes.data(), &copy);
  }
  // Whether both contexts are in the same state (have been fed the same bytes).
  bool sameState(const MD5& other) const { return std::memcmp(&_context, &other._context, sizeof _context) == 0; }
  HashValue hashValue() const {
    HashValue out;
    hashValue(out);
    return out;
  }

 private:
  MD5_CTX _context;
};

using FileHasher = MD5;

}  // namespace dff
