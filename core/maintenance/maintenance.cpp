#include "core/maintenance/maintenance.h"

#include <unicode/utf8.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "core/helper/helper_connection.h"
#include "platform/dispatch.h"
#include "platform/process.h"

namespace tw {
namespace {

// Keeps one request's connection alive until its answer has come, and makes sure
// `complete` runs once whichever of the answer and the error comes first.
struct MaintenanceRequest {
  std::shared_ptr<HelperConnection> connection = std::make_shared<HelperConnection>();
  std::function<void(bool)> complete;
  std::mutex mutex;

  void finish(bool ok) {
    std::function<void(bool)> handler;
    std::shared_ptr<HelperConnection> released;
    {
      std::lock_guard lock(mutex);
      handler = std::move(complete);
      complete = nullptr;
      released = std::move(connection);
    }
    if (handler) handler(ok);
    // The connection is released outside the lock; closing it reports nothing.
  }
};

using HelperMessage = void (TWHelperProtocol::*)(std::function<void(bool)>);

void runOnHelper(HelperMessage message, std::function<void(bool)> complete) {
  auto request = std::make_shared<MaintenanceRequest>();
  request->complete = std::move(complete);
  auto connection = request->connection;
  // The error handler keeps the request alive until one of the two endings; finish()
  // releases the connection, which ends the cycle.
  connection->setErrorHandler([request] { request->finish(false); });
  if (!connection->connect(true)) {
    request->finish(false);
    return;
  }
  auto helper = connection->helper();
  if (!helper) return;
  // The reply block owns the request, and so the connection, until the answer.
  (helper.get()->*message)([request](bool ok) {
    platform::DispatchQueue::main()->async([request, ok] { request->finish(ok); });
  });
}

bool isValidUTF8(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  if (static_cast<std::size_t>(length) != text.size()) return false;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

void clearDNSCache(std::function<void(bool)> complete) {
  runOnHelper(&TWHelperProtocol::clearDNSCache, std::move(complete));
}

void reindexSpotlight(std::function<void(bool)> complete) {
  runOnHelper(&TWHelperProtocol::reindexSpotlight, std::move(complete));
}

std::string taskSyncRunner(const std::string& command, const std::vector<std::string>& args) {
  auto result = platform::runProcess(command, args);
  if (!result.launched) {
    std::printf("%s\n", result.error.c_str());
    std::fflush(stdout);
    return "";
  }
  return isValidUTF8(result.output) ? result.output : std::string();
}

}  // namespace tw
