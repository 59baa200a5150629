#include "core/removal/shred_file.h"

#include <memory>

#include "core/helper/helper_connection.h"
#include "core/removal/tree_removal.h"
#include "core/removal/tw_file_deleter.h"
#include "platform/dispatch.h"

namespace tw {
namespace {

// Owns the connection and the completion until one of them finishes the work.
struct ShredFallback {
  std::shared_ptr<HelperConnection> connection;
  std::function<void(bool)> complete;
  void finish(bool success) {
    auto done = std::move(complete);
    complete = nullptr;
    connection.reset();
    if (done) done(success);
  }
};

void shredThroughHelper(const std::string& path, std::function<void(bool)> complete) {
  auto box = std::make_shared<ShredFallback>();
  box->connection = std::make_shared<HelperConnection>();
  box->complete = std::move(complete);
  // The handler and the reply hold the box; finish() drops the connection, which
  // breaks the cycle through the connection's handler.
  box->connection->setErrorHandler([box] { box->finish(false); });
  if (!box->connection->connect(true) || !box->connection->helper()) {
    box->finish(false);
    return;
  }
  box->connection->helper()->shredFile(path, [box](bool success) {
    platform::DispatchQueue::main()->async([box, success] { box->finish(success); });
  });
}

}  // namespace

void shredFile(const std::string& path, std::function<void(bool)> complete) {
  platform::DispatchQueue::global()->async([path, complete = std::move(complete)]() mutable {
    bool refused = !removal::refusalReason(path).empty();
    bool shredded = !refused && ShredFile(path);
    platform::DispatchQueue::main()->async([path, shredded, refused, complete = std::move(complete)]() mutable {
      if (shredded || refused) {
        complete(shredded);
        return;
      }
      shredThroughHelper(path, std::move(complete));
    });
  });
}

}  // namespace tw
