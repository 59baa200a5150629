// The helper's wire protocol as a peer sends it: bytes arrive in pieces of varying
// size at the server's frame decoder, and each decoded call is dispatched to a
// service that answers every reply at once. Every decoded message must survive an
// encode/decode round trip unchanged, and every reply must decode as one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/helper/helper_wire.h"

namespace {

using namespace tw::wire;

// Decodes `frame` alone; aborts unless it is exactly `expected`.
void expectRoundTrip(const Message& expected) {
  const std::string frame = encode(expected);
  FrameDecoder decoder;
  decoder.feed(frame.data(), frame.size());
  Message decoded;
  if (decoder.next(decoded) != FrameDecoder::Status::message) std::abort();
  if (decoded.kind != expected.kind || decoded.number != expected.number || decoded.id != expected.id ||
      decoded.arguments != expected.arguments) {
    std::abort();
  }
  if (decoder.next(decoded) != FrameDecoder::Status::needMore) std::abort();
}

class AnsweringService final : public tw::TWHelperProtocol {
 public:
  void test(std::function<void()> reply) override { reply(); }
  void deleteAtPaths(std::vector<std::string>, std::vector<std::string>) override {}
  void pauseDeleting() override {}
  void resumeDeleting() override {}
  void stopDeleting() override {}
  void getDirectorySizeAt(std::string path, std::function<void(std::int64_t)> reply) override {
    reply(static_cast<std::int64_t>(path.size()) - 1);
  }
  void stopGettingSize() override {}
  void shredFile(std::string path, std::function<void(bool)> reply) override { reply(path.empty()); }
  void changeMode(bool) override {}
  void reindexSpotlight(std::function<void(bool)> reply) override { reply(true); }
  void clearDNSCache(std::function<void(bool)> reply) override { reply(false); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the size of the pieces the stream arrives in.
  const std::size_t piece = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  AnsweringService service;
  FrameDecoder decoder;
  bool ended = false;
  for (std::size_t at = 0; at < length && !ended; at += piece) {
    decoder.feed(bytes + at, std::min(piece, length - at));
    Message message;
    for (;;) {
      auto status = decoder.next(message);
      if (status == FrameDecoder::Status::needMore) break;
      if (status == FrameDecoder::Status::malformed) {
        ended = true;  // the server closes the connection
        break;
      }
      expectRoundTrip(message);
      const std::uint64_t id = message.id;
      bool dispatched = dispatchCall(std::move(message), service, [&](Message reply) {
        if (reply.kind != Kind::reply || reply.id != id || !isWellFormed(reply)) std::abort();
        expectRoundTrip(reply);
      });
      if (!dispatched) {
        ended = true;  // not a call: the server closes the connection
        break;
      }
    }
  }
  return 0;
}
