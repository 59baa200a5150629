/*
 * Runs the wire layer in memory, without sockets. Calls made through makeHelperProxy are encoded,
 * fed to a FrameDecoder and handed to dispatchCall on a recording service, and replies return
 * through a second decoder to handlers matched by id. Callbacks take the same path through
 * makeDelegateProxy and dispatchCallback. Hand-built frames check that the decoder reports
 * malformed headers, arguments and counts, and stays malformed afterwards. Other cases cover the
 * path-count cap, a decoded path list reaching the service by move, and a partial frame waiting
 * for more bytes.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/helper/helper_wire.h"

namespace tw::wire {
namespace {

// Records each call's name and arguments, and answers every call that takes a reply at once with a
// fixed value the test then looks for on the client side.
struct RecordingHelper final : TWHelperProtocol {
  std::vector<std::string> calls;
  std::vector<std::string> paths, scripts;
  void test(std::function<void()> reply) override { calls.push_back("test"), reply(); }
  void deleteAtPaths(std::vector<std::string> p, std::vector<std::string> s) override {
    calls.push_back("deleteAtPaths"), paths = p, scripts = s;
  }
  void pauseDeleting() override { calls.push_back("pauseDeleting"); }
  void resumeDeleting() override { calls.push_back("resumeDeleting"); }
  void stopDeleting() override { calls.push_back("stopDeleting"); }
  void getDirectorySizeAt(std::string path, std::function<void(std::int64_t)> reply) override {
    // A negative value beyond 32 bits checks that the size travels as a signed 64-bit integer.
    calls.push_back("getDirectorySizeAt " + path), reply(-5'000'000'000LL);
  }
  void stopGettingSize() override { calls.push_back("stopGettingSize"); }
  void shredFile(std::string path, std::function<void(bool)> reply) override {
    calls.push_back("shredFile " + path), reply(true);
  }
  void changeMode(bool shredder) override { calls.push_back(shredder ? "changeMode 1" : "changeMode 0"); }
  // This one answers false, and reindexed starts true, so the test can see that this reply
  // arrived.
  void reindexSpotlight(std::function<void(bool)> reply) override { calls.push_back("reindexSpotlight"), reply(false); }
  void clearDNSCache(std::function<void(bool)> reply) override { calls.push_back("clearDNSCache"), reply(true); }
};

struct RecordingDelegate final : TWHelperDelegate {
  std::vector<std::string> events;
  void helperDeletedAt(const std::string& path, bool ok) override { events.push_back(path + (ok ? " ok" : " failed")); }
  void helperLaunchedScript() override { events.push_back("script"); }
  void helperDeletingAt(const std::string& path) override { events.push_back("at " + path); }
  void helperDeletionCompleted() override { events.push_back("completed"); }
};

// Every call goes through encode, a decoder fed one byte at a time, dispatch on the
// serving side, and the replies back the same way.
TEST(HelperWire, EveryCallAndReplyRoundTripsThroughTheFrames) {
  RecordingHelper server;
  // Maps each call id to its reply handler. Ids start at 1 because the malformed cases below show
  // that a call needing a reply must carry a nonzero id.
  std::map<std::uint64_t, ReplyHandler> pending;
  std::uint64_t nextId = 1;
  FrameDecoder toServer, toClient;
  // Drains the server side first, whose replies fill toClient, then delivers those replies.
  // pending.at throws on an id nobody is waiting for.
  auto pump = [&] {
    Message m;
    while (toServer.next(m) == FrameDecoder::Status::message) {
      ASSERT_TRUE(dispatchCall(std::move(m), server, [&](Message reply) {
        std::string bytes = encode(reply);
        toClient.feed(bytes.data(), bytes.size());
      }));
    }
    while (toClient.next(m) == FrameDecoder::Status::message) {
      ASSERT_EQ(m.kind, Kind::reply);
      auto handler = pending.at(m.id);
      pending.erase(m.id);
      handler(m);
    }
  };
  auto proxy = makeHelperProxy(
      [&](Message m, ReplyHandler handler) {
        // Only calls with a reply handler get an id and a pending entry; the rest keep id 0.
        if (handler) m.id = nextId++, pending[m.id] = handler;
        std::string bytes = encode(m);
        // Feeding one byte at a time checks that the decoder reassembles frames split at any
        // point.
        for (char c : bytes) toServer.feed(&c, 1);
        return true;
      },
      [] { FAIL() << "no send fails here"; });

  bool alive = false, shredded = false, reindexed = true, flushed = false;
  std::int64_t size = 0;
  proxy->test([&] { alive = true; });
  proxy->changeMode(true);
  // A newline and invalid UTF-8 in the paths check that strings are carried as raw length-prefixed
  // bytes, with nothing altered along the way.
  proxy->deleteAtPaths({"/a", "/b\nwith newline", std::string("\xff\xfe", 2)}, {"echo hi"});
  proxy->pauseDeleting();
  proxy->resumeDeleting();
  proxy->stopDeleting();
  proxy->getDirectorySizeAt("/x", [&](std::int64_t s) { size = s; });
  proxy->stopGettingSize();
  proxy->shredFile("/y", [&](bool ok) { shredded = ok; });
  proxy->reindexSpotlight([&](bool ok) { reindexed = ok; });
  proxy->clearDNSCache([&](bool ok) { flushed = ok; });
  pump();

  EXPECT_EQ(server.calls, (std::vector<std::string>{"test", "changeMode 1", "deleteAtPaths", "pauseDeleting",
                                                    "resumeDeleting", "stopDeleting", "getDirectorySizeAt /x",
                                                    "stopGettingSize", "shredFile /y", "reindexSpotlight",
                                                    "clearDNSCache"}));
  EXPECT_EQ(server.paths, (std::vector<std::string>{"/a", "/b\nwith newline", std::string("\xff\xfe", 2)}));
  EXPECT_EQ(server.scripts, (std::vector<std::string>{"echo hi"}));
  EXPECT_TRUE(alive);
  EXPECT_EQ(size, -5'000'000'000LL);
  EXPECT_TRUE(shredded);
  EXPECT_FALSE(reindexed);
  EXPECT_TRUE(flushed);
  // Every reply found its handler, and none is left waiting.
  EXPECT_TRUE(pending.empty());
}

TEST(HelperWire, CallbacksRoundTrip) {
  FrameDecoder decoder;
  // Each callback is encoded into one decoder, which is then drained into a recording delegate in
  // order.
  auto delegate = makeDelegateProxy([&](Message m) {
    std::string bytes = encode(m);
    decoder.feed(bytes.data(), bytes.size());
    return true;
  });
  delegate->helperDeletingAt("/p");
  delegate->helperDeletedAt("/p", true);
  delegate->helperDeletedAt("/q", false);
  delegate->helperLaunchedScript();
  delegate->helperDeletionCompleted();
  RecordingDelegate target;
  Message m;
  while (decoder.next(m) == FrameDecoder::Status::message) ASSERT_TRUE(dispatchCallback(m, target));
  EXPECT_EQ(target.events, (std::vector<std::string>{"at /p", "/p ok", "/q failed", "script", "completed"}));
}

// Builds a 16-byte header: version, kind and number bytes, a zero byte, then the id in 8 bytes and
// the payload length in 4, both little-endian.
std::string header(std::uint8_t version, std::uint8_t kind, std::uint8_t number, std::uint64_t id, std::uint32_t length) {
  std::string h;
  h.push_back(static_cast<char>(version));
  h.push_back(static_cast<char>(kind));
  h.push_back(static_cast<char>(number));
  h.push_back(0);
  for (int i = 0; i < 8; ++i) h.push_back(static_cast<char>((id >> (8 * i)) & 0xFF));
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return h;
}

// A little-endian 32-bit value, used below for string lengths and list counts.
std::string u32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

TEST(HelperWire, MalformedFramesAreRejectedBeforeAnyPayloadIsTrusted) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A string argument as these cases build it: a tag byte, a 32-bit length of 1, and the single
  // byte.
  const std::string str = std::string("\x03", 1) + u32(1) + "p";
  // Each case breaks one rule. For example, the oversized-string header claims 9 payload bytes,
  // exactly its tag, 4-byte length and 4 characters, so the claimed 1000 runs past the payload
  // itself, not just past the buffered data.
  const std::vector<Case> cases = {
      {"unknown version", header(9, 1, 1, 1, 0)},
      {"unknown kind", header(1, 7, 1, 1, 0)},
      {"payload over the limit", header(1, 1, 6, 1, 0xFFFFFFF0u)},
      {"unknown call", header(1, 1, 12, 0, 0)},
      {"call needing a reply without id", header(1, 1, 1, 0, 0)},
      {"call without reply carrying an id", header(1, 1, 3, 5, 0)},
      {"missing argument", header(1, 1, 6, 1, 0)},
      {"wrong argument type", header(1, 1, 9, 0, 2) + std::string("\x03\x00", 2)},
      {"bool other than 0 or 1", header(1, 1, 9, 0, 2) + std::string("\x01\x02", 2)},
      {"unknown type tag", header(1, 1, 9, 0, 2) + std::string("\x07\x00", 2)},
      {"string longer than the payload", header(1, 1, 6, 1, 9) + std::string("\x03", 1) + u32(1000) + "abcd"},
      {"list count beyond the payload", header(1, 1, 2, 0, 10) + std::string("\x04", 1) + u32(0x00FFFFFF) + "\x04" + str},
      {"extra argument", header(1, 1, 7, 0, static_cast<std::uint32_t>(str.size())) + str},
      {"reply without id", header(1, 2, 1, 0, 0)},
      {"reply to a call that has none", header(1, 2, 5, 3, 0)},
      {"unknown callback", header(1, 3, 5, 0, 0)},
      {"path with a NUL inside", header(1, 1, 6, 1, 14) + std::string("\x03", 1) + u32(9) + std::string("/tmp\0/etc", 9)},
      {"script with a NUL inside",
       header(1, 1, 2, 0, 19) + std::string("\x04", 1) + u32(0) + std::string("\x04", 1) + u32(1) + u32(5) + std::string("rm\0-r", 5)},
  };
  for (const auto& c : cases) {
    FrameDecoder decoder;
    decoder.feed(c.bytes.data(), c.bytes.size());
    Message m;
    EXPECT_EQ(decoder.next(m), FrameDecoder::Status::malformed) << c.what;
    // Once broken, the stream stays broken even if good frames follow.
    std::string good = encode(Message{Kind::call, 3, 0, {}});
    decoder.feed(good.data(), good.size());
    EXPECT_EQ(decoder.next(m), FrameDecoder::Status::malformed) << c.what;
  }
}

TEST(HelperWire, ARequestsPathListIsMovedToTheServiceAndItsLengthIsCapped) {
  // A 16 MiB request must cost the helper its size once, not once per copy.
  struct Taking final : TWHelperProtocol {
    const std::string* elements = nullptr;
    std::size_t count = 0;
    void test(std::function<void()>) override {}
    void deleteAtPaths(std::vector<std::string> p, std::vector<std::string>) override {
      elements = p.data();
      count = p.size();
    }
    void pauseDeleting() override {}
    void resumeDeleting() override {}
    void stopDeleting() override {}
    void getDirectorySizeAt(std::string, std::function<void(std::int64_t)>) override {}
    void stopGettingSize() override {}
    void shredFile(std::string, std::function<void(bool)>) override {}
    void changeMode(bool) override {}
    void reindexSpotlight(std::function<void(bool)>) override {}
    void clearDNSCache(std::function<void(bool)>) override {}
  } taker;
  // The most paths a request may carry, 200 bytes each. The assert below requires the encoded
  // frame to still fit within kMaxPayload.
  std::vector<std::string> paths(kMaxPathsPerRequest, std::string(200, 'p'));
  std::string frame = encode(Message{Kind::call, 2, 0, {paths, std::vector<std::string>{}}});
  ASSERT_LE(frame.size(), kHeaderSize + kMaxPayload);
  FrameDecoder decoder;
  decoder.feed(frame.data(), frame.size());
  Message m;
  ASSERT_EQ(decoder.next(m), FrameDecoder::Status::message);
  // Records the decoded vector's buffer address before dispatchCall takes the message by move.
  const std::string* decoded = std::get<std::vector<std::string>>(m.arguments[0]).data();
  ASSERT_TRUE(dispatchCall(std::move(m), taker, [](Message) {}));
  EXPECT_EQ(taker.count, kMaxPathsPerRequest);
  // Matching buffer addresses show the vector was moved through, since a copy would allocate a new
  // buffer.
  EXPECT_EQ(taker.elements, decoded) << "the path list was copied on its way to the service";

  // One path more than a request may carry: refused before any list is built.
  paths.resize(kMaxPathsPerRequest + 1, "/x");
  std::string over = encode(Message{Kind::call, 2, 0, {paths, std::vector<std::string>{}}});
  FrameDecoder refusing;
  refusing.feed(over.data(), over.size());
  EXPECT_EQ(refusing.next(m), FrameDecoder::Status::malformed);
}

TEST(HelperWire, IncompleteFramesWaitForMoreBytes) {
  std::string frame = encode(Message{Kind::call, 6, 42, {std::string("/some/path")}});
  FrameDecoder decoder;
  Message m;
  // Feeds everything but the last byte, so the decoder must wait rather than fail.
  decoder.feed(frame.data(), frame.size() - 1);
  EXPECT_EQ(decoder.next(m), FrameDecoder::Status::needMore);
  decoder.feed(frame.data() + frame.size() - 1, 1);
  ASSERT_EQ(decoder.next(m), FrameDecoder::Status::message);
  EXPECT_EQ(m.id, 42u);
  EXPECT_EQ(std::get<std::string>(m.arguments[0]), "/some/path");
}

}  // namespace
}  // namespace tw::wire
