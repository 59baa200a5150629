/*
 * Encodes and decodes the helper channel's messages and binds them to the two interfaces. encode
 * writes a header and a typed payload. FrameDecoder collects bytes, splits them into frames, reads
 * their values with PayloadReader and rejects any message isWellFormed refuses; after a rejection
 * it stays broken. HelperProxy turns TWHelperProtocol calls into call messages passed to a
 * CallSender along with their reply handlers, and DelegateProxy does the same for delegate
 * callbacks. dispatchCall and dispatchCallback turn received messages back into calls on a real
 * target.
 */
#include "core/helper/helper_wire.h"

#include <cstring>

namespace tw::wire {
namespace {

// These are the wire type tags; their order must match the alternatives of Value, because typeOf
// adds one to the variant index.
enum Type : std::uint8_t { tBool = 1, tInt = 2, tString = 3, tList = 4 };
using Signature = std::vector<Type>;

// The argument types each call must carry; calls not listed take none.
Signature callSignature(Call call) {
  switch (call) {
    case Call::deleteAtPaths: return {tList, tList};
    case Call::getDirectorySizeAt: return {tString};
    case Call::shredFile: return {tString};
    case Call::changeMode: return {tBool};
    default: return {};
  }
}

// The reply argument types; test's reply, like calls without replies, carries none.
Signature replySignature(Call call) {
  switch (call) {
    case Call::getDirectorySizeAt: return {tInt};
    case Call::shredFile:
    case Call::reindexSpotlight:
    case Call::clearDNSCache: return {tBool};
    default: return {};
  }
}

// helperLaunchedScript and helperDeletionCompleted fall to the empty default.
Signature callbackSignature(Callback callback) {
  switch (callback) {
    case Callback::helperDeletedAt: return {tString, tBool};
    case Callback::helperDeletingAt: return {tString};
    default: return {};
  }
}

Type typeOf(const Value& v) { return static_cast<Type>(v.index() + 1); }

// The count and each position's type must match exactly, so an extra or missing argument fails.
bool matches(const std::vector<Value>& args, const Signature& signature) {
  if (args.size() != signature.size()) return false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (typeOf(args[i]) != signature[i]) return false;
  }
  return true;
}

// The ranges have as many numbers as dispatchCall has calls (eleven) and dispatchCallback has
// callbacks (four); a number outside them is refused before any cast to the enum.
bool validCall(std::uint8_t n) { return n >= 1 && n <= 11; }
bool validCallback(std::uint8_t n) { return n >= 1 && n <= 4; }

// Integers are written little-endian, byte by byte, whatever the host's order; getLE reads them
// back the same way.
void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint64_t getLE(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}
void putString(std::string& out, const std::string& s) {
  putU32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

// Reads the payload's values; false on any inconsistency.
class PayloadReader {
 public:
  PayloadReader(const char* data, std::size_t size) : _p(data), _end(data + size) {}
  bool readAll(std::vector<Value>& out) {
    while (_p < _end) {
      // Each value is a one-byte tag and then its body: one byte for a bool, eight for an int, a
      // four-byte length and the bytes for a string, a four-byte count and then strings for a
      // list.
      std::uint8_t type = static_cast<std::uint8_t>(*_p++);
      switch (type) {
        case tBool: {
          if (!need(1)) return false;
          std::uint8_t b = static_cast<std::uint8_t>(*_p++);
          // Only 0 and 1 are accepted, so each bool has a single encoding.
          if (b > 1) return false;
          out.emplace_back(b == 1);
          break;
        }
        case tInt: {
          if (!need(8)) return false;
          out.emplace_back(static_cast<std::int64_t>(getLE(_p, 8)));
          _p += 8;
          break;
        }
        case tString: {
          std::string s;
          if (!readString(s)) return false;
          out.emplace_back(std::move(s));
          break;
        }
        case tList: {
          if (!need(4)) return false;
          // For example, a count of 1000 with 100 bytes left fails at once, before reserve could
          // allocate for it.
          std::uint64_t count = getLE(_p, 4);
          _p += 4;
          // Each element takes at least 4 bytes: a count beyond that is a lie.
          if (count > kMaxListCount || count * 4 > static_cast<std::uint64_t>(_end - _p)) return false;
          std::vector<std::string> list;
          list.reserve(count);
          for (std::uint64_t i = 0; i < count; ++i) {
            std::string s;
            if (!readString(s)) return false;
            list.push_back(std::move(s));
          }
          out.emplace_back(std::move(list));
          break;
        }
        default:
          return false;
      }
    }
    return true;
  }

 private:
  bool need(std::size_t n) const { return static_cast<std::size_t>(_end - _p) >= n; }
  bool readString(std::string& s) {
    if (!need(4)) return false;
    std::uint64_t len = getLE(_p, 4);
    _p += 4;
    // The length is checked against kMaxString and against the bytes left before anything is
    // copied.
    if (len > kMaxString || !need(len)) return false;
    // A NUL would cut the string short where it is used as a path or command.
    if (std::memchr(_p, '\0', len) != nullptr) return false;
    s.assign(_p, len);
    _p += len;
    return true;
  }
  const char* _p;
  const char* _end;
};

const std::string& stringArg(const Message& m, std::size_t i) { return std::get<std::string>(m.arguments[i]); }
bool boolArg(const Message& m, std::size_t i) { return std::get<bool>(m.arguments[i]); }

}  // namespace

// These are the calls whose sender waits for an answer; isWellFormed requires exactly these to
// carry a nonzero id.
bool callHasReply(Call call) {
  switch (call) {
    case Call::test:
    case Call::getDirectorySizeAt:
    case Call::shredFile:
    case Call::reindexSpotlight:
    case Call::clearDNSCache: return true;
    default: return false;
  }
}

bool isWellFormed(const Message& m) {
  switch (m.kind) {
    case Kind::call: {
      if (!validCall(m.number)) return false;
      Call call = static_cast<Call>(m.number);
      // The id ties a reply to its call: nonzero for calls with replies, zero for the rest.
      if (callHasReply(call) != (m.id != 0)) return false;
      return matches(m.arguments, callSignature(call));
    }
    case Kind::reply: {
      if (!validCall(m.number) || m.id == 0) return false;
      Call call = static_cast<Call>(m.number);
      // A reply to a call that expects none is refused.
      return callHasReply(call) && matches(m.arguments, replySignature(call));
    }
    case Kind::callback:
      return validCallback(m.number) && m.id == 0 &&
             matches(m.arguments, callbackSignature(static_cast<Callback>(m.number)));
  }
  return false;
}

std::string encode(const Message& m) {
  std::string payload;
  for (const Value& v : m.arguments) {
    payload.push_back(static_cast<char>(typeOf(v)));
    if (auto* b = std::get_if<bool>(&v)) {
      payload.push_back(*b ? 1 : 0);
    } else if (auto* i = std::get_if<std::int64_t>(&v)) {
      putU64(payload, static_cast<std::uint64_t>(*i));
    } else if (auto* s = std::get_if<std::string>(&v)) {
      putString(payload, *s);
    } else {
      const auto& list = std::get<std::vector<std::string>>(v);
      putU32(payload, static_cast<std::uint32_t>(list.size()));
      for (const auto& s : list) putString(payload, s);
    }
  }
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  // Header layout: version, kind, call or callback number, a zero byte, the 8-byte id, then the
  // 4-byte payload length at offset 12, where feed and next read it back.
  out.push_back(static_cast<char>(kWireVersion));
  out.push_back(static_cast<char>(m.kind));
  out.push_back(static_cast<char>(m.number));
  out.push_back(0);
  putU64(out, m.id);
  putU32(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
  return out;
}

void FrameDecoder::feed(const char* data, std::size_t size) {
  // A broken decoder ignores all further input.
  if (_broken) return;
  // Drop what has been consumed before growing, so the buffer stays one frame long.
  if (_offset > 0 && _offset == _buffer.size()) {
    _buffer.clear();
    _offset = 0;
  } else if (_offset > (1u << 16)) {
    _buffer.erase(0, _offset);
    _offset = 0;
  }
  // Once a frame's header is in, room for exactly that frame: growing by doubling
  // would hold up to twice a large frame.
  if (_buffer.size() - _offset < kHeaderSize && _buffer.size() - _offset + size >= kHeaderSize) {
    std::string header = _buffer.substr(_offset);
    header.append(data, kHeaderSize - header.size());
    const std::uint64_t length = getLE(header.data() + 12, 4);
    if (length <= kMaxPayload) _buffer.reserve(_offset + kHeaderSize + length);
  }
  _buffer.append(data, size);
}

FrameDecoder::Status FrameDecoder::next(Message& out) {
  if (_broken) return Status::malformed;
  std::size_t available = _buffer.size() - _offset;
  // With fewer bytes than a header the decoder waits; once a header is in, it is checked before
  // its length is trusted.
  if (available < kHeaderSize) return Status::needMore;
  const char* h = _buffer.data() + _offset;
  std::uint8_t version = static_cast<std::uint8_t>(h[0]);
  std::uint8_t kind = static_cast<std::uint8_t>(h[1]);
  std::uint64_t length = getLE(h + 12, 4);
  // A bad version or kind, a nonzero pad byte, or a length above kMaxPayload breaks the decoder
  // for good, since the stream cannot be resynchronised.
  if (version != kWireVersion || kind < 1 || kind > 3 || h[3] != 0 || length > kMaxPayload) {
    _broken = true;
    return Status::malformed;
  }
  if (available < kHeaderSize + length) return Status::needMore;
  Message m;
  m.kind = static_cast<Kind>(kind);
  m.number = static_cast<std::uint8_t>(h[2]);
  m.id = getLE(h + 4, 8);
  PayloadReader reader(h + kHeaderSize, length);
  // The offset moves past the frame before the payload is checked, but a failure breaks the
  // decoder anyway; h stays valid because the buffer is not touched until the next feed.
  _offset += kHeaderSize + length;
  if (!reader.readAll(m.arguments) || !isWellFormed(m)) {
    _broken = true;
    return Status::malformed;
  }
  // A large frame's buffer is given back as soon as it is decoded.
  if (_offset == _buffer.size() && _buffer.capacity() > (1u << 20)) {
    std::string().swap(_buffer);
    _offset = 0;
  }
  out = std::move(m);
  return Status::message;
}

namespace {

Message callMessage(Call call, std::vector<Value> args = {}) {
  Message m;
  m.kind = Kind::call;
  m.number = static_cast<std::uint8_t>(call);
  m.arguments = std::move(args);
  return m;
}

// Each call becomes one message; when _send returns false, the error handler runs if one is set.
class HelperProxy final : public TWHelperProtocol {
 public:
  HelperProxy(CallSender send, std::function<void()> errorHandler)
      : _send(std::move(send)), _errorHandler(std::move(errorHandler)) {}

  void test(std::function<void()> reply) override {
    // A null reply closure is allowed; the handler then only consumes the reply.
    send(callMessage(Call::test), [reply = std::move(reply)](const Message&) {
      if (reply) reply();
    });
  }
  void deleteAtPaths(std::vector<std::string> paths, std::vector<std::string> scripts) override {
    send(callMessage(Call::deleteAtPaths, {std::move(paths), std::move(scripts)}), nullptr);
  }
  void pauseDeleting() override { send(callMessage(Call::pauseDeleting), nullptr); }
  void resumeDeleting() override { send(callMessage(Call::resumeDeleting), nullptr); }
  void stopDeleting() override { send(callMessage(Call::stopDeleting), nullptr); }
  void getDirectorySizeAt(std::string path, std::function<void(std::int64_t)> reply) override {
    send(callMessage(Call::getDirectorySizeAt, {std::move(path)}), [reply = std::move(reply)](const Message& m) {
      // The first argument is read without a check, relying on the reply having passed
      // isWellFormed, which for this call requires one int.
      if (reply) reply(std::get<std::int64_t>(m.arguments[0]));
    });
  }
  void stopGettingSize() override { send(callMessage(Call::stopGettingSize), nullptr); }
  void shredFile(std::string path, std::function<void(bool)> reply) override {
    send(callMessage(Call::shredFile, {std::move(path)}), boolReply(std::move(reply)));
  }
  void changeMode(bool shredder) override { send(callMessage(Call::changeMode, {shredder}), nullptr); }
  void reindexSpotlight(std::function<void(bool)> reply) override {
    send(callMessage(Call::reindexSpotlight), boolReply(std::move(reply)));
  }
  void clearDNSCache(std::function<void(bool)> reply) override {
    send(callMessage(Call::clearDNSCache), boolReply(std::move(reply)));
  }

 private:
  // Shared by the three calls that are answered with one bool.
  static ReplyHandler boolReply(std::function<void(bool)> reply) {
    return [reply = std::move(reply)](const Message& m) {
      if (reply) reply(std::get<bool>(m.arguments[0]));
    };
  }
  void send(Message m, ReplyHandler handler) {
    if (!_send(std::move(m), std::move(handler)) && _errorHandler) _errorHandler();
  }
  CallSender _send;
  std::function<void()> _errorHandler;
};

class DelegateProxy final : public TWHelperDelegate {
 public:
  explicit DelegateProxy(std::function<bool(Message)> send) : _send(std::move(send)) {}
  void helperDeletedAt(const std::string& path, bool success) override {
    send(Callback::helperDeletedAt, {path, success});
  }
  void helperLaunchedScript() override { send(Callback::helperLaunchedScript, {}); }
  void helperDeletingAt(const std::string& path) override { send(Callback::helperDeletingAt, {path}); }
  void helperDeletionCompleted() override { send(Callback::helperDeletionCompleted, {}); }

 private:
  void send(Callback callback, std::vector<Value> args) {
    Message m;
    m.kind = Kind::callback;
    m.number = static_cast<std::uint8_t>(callback);
    m.arguments = std::move(args);
    // The result of _send is ignored, so a callback that cannot be delivered is dropped without
    // notice.
    _send(std::move(m));
  }
  std::function<bool(Message)> _send;
};

}  // namespace

std::shared_ptr<TWHelperProtocol> makeHelperProxy(CallSender send, std::function<void()> errorHandler) {
  return std::make_shared<HelperProxy>(std::move(send), std::move(errorHandler));
}

std::shared_ptr<TWHelperDelegate> makeDelegateProxy(std::function<bool(Message)> send) {
  return std::make_shared<DelegateProxy>(std::move(send));
}

// For a message that is not a well-formed call, this returns false and calls nothing; otherwise
// the arguments are moved out of m into the target.
bool dispatchCall(Message&& m, TWHelperProtocol& target, std::function<void(Message)> sendReply) {
  if (m.kind != Kind::call || !isWellFormed(m)) return false;
  Call call = static_cast<Call>(m.number);
  // The reply captures id, number and sendReply by value, so the target may answer later, after m
  // is gone; each reply repeats the call's number and id.
  auto reply = [sendReply, id = m.id, number = m.number](std::vector<Value> args) {
    Message r;
    r.kind = Kind::reply;
    r.number = number;
    r.id = id;
    r.arguments = std::move(args);
    sendReply(std::move(r));
  };
  auto boolReply = [reply](bool ok) { reply({ok}); };
  switch (call) {
    case Call::test: target.test([reply] { reply({}); }); break;
    case Call::deleteAtPaths:
      target.deleteAtPaths(std::move(std::get<std::vector<std::string>>(m.arguments[0])),
                           std::move(std::get<std::vector<std::string>>(m.arguments[1])));
      break;
    case Call::pauseDeleting: target.pauseDeleting(); break;
    case Call::resumeDeleting: target.resumeDeleting(); break;
    case Call::stopDeleting: target.stopDeleting(); break;
    case Call::getDirectorySizeAt:
      target.getDirectorySizeAt(std::move(std::get<std::string>(m.arguments[0])),
                                [reply](std::int64_t size) { reply({size}); });
      break;
    case Call::stopGettingSize: target.stopGettingSize(); break;
    case Call::shredFile: target.shredFile(std::move(std::get<std::string>(m.arguments[0])), boolReply); break;
    case Call::changeMode: target.changeMode(boolArg(m, 0)); break;
    case Call::reindexSpotlight: target.reindexSpotlight(boolReply); break;
    case Call::clearDNSCache: target.clearDNSCache(boolReply); break;
  }
  return true;
}

// Returns false for anything but a well-formed callback; strings are passed by reference, not
// moved.
bool dispatchCallback(const Message& m, TWHelperDelegate& target) {
  if (m.kind != Kind::callback || !isWellFormed(m)) return false;
  switch (static_cast<Callback>(m.number)) {
    case Callback::helperDeletedAt: target.helperDeletedAt(stringArg(m, 0), boolArg(m, 1)); break;
    case Callback::helperLaunchedScript: target.helperLaunchedScript(); break;
    case Callback::helperDeletingAt: target.helperDeletingAt(stringArg(m, 0)); break;
    case Callback::helperDeletionCompleted: target.helperDeletionCompleted(); break;
  }
  return true;
}

}  // namespace tw::wire
