// The helper's wire format. One stream connection carries frames in both
// directions: calls from the library, their replies (matched by call id) and the
// helper's delegate callbacks.
//
// Frame: a 16-byte header, then the payload.
//   byte 0      version (kWireVersion)
//   byte 1      kind: 1 call, 2 reply, 3 callback
//   byte 2      message number: the call's (1-11) or the callback's (1-4)
//   byte 3      0
//   bytes 4-11  call id, little-endian (0 for calls without a reply)
//   bytes 12-15 payload length, little-endian, at most kMaxPayload
// Payload: the arguments, each a type byte followed by its value:
//   1 bool (1 byte, 0 or 1), 2 int64 (8 bytes LE), 3 string (u32 LE length + bytes),
//   4 string list (u32 LE count, then each string as in 3). Strings never contain NUL.
// Every message has a fixed argument signature; anything else is malformed, and a
// malformed frame ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/helper/helper_protocol.h"

namespace tw::wire {

inline constexpr std::uint8_t kWireVersion = 1;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kMaxPayload = 16u << 20;  // 16 MiB
inline constexpr std::size_t kMaxString = 1u << 20;    // 1 MiB (a script's text)
// The most strings one list may hold: the paths (or the scripts) of one deletion
// request. A client with more paths sends them in successive requests.
inline constexpr std::size_t kMaxListCount = 1u << 16;
inline constexpr std::size_t kMaxPathsPerRequest = kMaxListCount;

enum class Kind : std::uint8_t { call = 1, reply = 2, callback = 3 };

// Message numbers of TWHelperProtocol, in declaration order.
enum class Call : std::uint8_t {
  test = 1, deleteAtPaths, pauseDeleting, resumeDeleting, stopDeleting, getDirectorySizeAt,
  stopGettingSize, shredFile, changeMode, reindexSpotlight, clearDNSCache
};
// Message numbers of TWHelperDelegate, in declaration order.
enum class Callback : std::uint8_t { helperDeletedAt = 1, helperLaunchedScript, helperDeletingAt, helperDeletionCompleted };

using Value = std::variant<bool, std::int64_t, std::string, std::vector<std::string>>;

struct Message {
  Kind kind = Kind::call;
  std::uint8_t number = 0;
  std::uint64_t id = 0;
  std::vector<Value> arguments;
};

// Whether a call expects a reply.
bool callHasReply(Call call);
// Checks kind, number, id rules and the argument signature.
bool isWellFormed(const Message& message);

std::string encode(const Message& message);

// Accumulates bytes from a stream and cuts them into messages. A frame's bytes are
// held once, in a buffer sized to the frame when its header arrives, and given back
// once it is decoded.
class FrameDecoder {
 public:
  enum class Status { message, needMore, malformed };
  void feed(const char* data, std::size_t size);
  // The next complete message, if any. After `malformed` the stream is unusable.
  Status next(Message& out);

 private:
  std::string _buffer;
  std::size_t _offset = 0;
  bool _broken = false;
};

// A call sent through `send`; replies arrive through the handler given with it.
using ReplyHandler = std::function<void(const Message&)>;
using CallSender = std::function<bool(Message, ReplyHandler)>;

// TWHelperProtocol as frames: each method encodes one call. When `send` fails the
// proxy's error handler runs (the connection is then unusable).
std::shared_ptr<TWHelperProtocol> makeHelperProxy(CallSender send, std::function<void()> errorHandler);
// TWHelperDelegate as frames, for the helper's side.
std::shared_ptr<TWHelperDelegate> makeDelegateProxy(std::function<bool(Message)> send);

// Hands a well-formed call to `target`, its arguments moved out of `message` (a path
// list is never copied); reply closures send a reply frame through `sendReply`.
// Returns false for a message that is not a well-formed call.
bool dispatchCall(Message&& message, TWHelperProtocol& target, std::function<void(Message)> sendReply);
// Hands a well-formed callback to `target`; false when it is not one.
bool dispatchCallback(const Message& message, TWHelperDelegate& target);

}  // namespace tw::wire
