// The library's connection to its privileged helper tool: installs or updates the
// tool when needed, connects, exports a callback object, guards the connection with
// a 3-second liveness test, and turns the helper's death, a broken connection or a
// silent helper into one errorHandler call on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/helper/helper_protocol.h"

namespace tw {

class HelperConnection {
 public:
  HelperConnection();
  // Performs close(): no errorHandler call follows the release.
  ~HelperConnection();
  HelperConnection(const HelperConnection&) = delete;
  HelperConnection& operator=(const HelperConnection&) = delete;

  // Whether the installed tool is missing or older than the shipped one.
  static bool isNeedInstallHelper();
  // Installs or updates the tool and starts it as root; true on success.
  static bool installPrivilegedHelperTool();

  // Opens the connection, installing the tool first when needed and `required`.
  // True when a connection was opened and helper() is set; false at once when one is
  // already open.
  bool connect(bool required);
  // Ends the connection without calling errorHandler. The delegate and errorHandler
  // stay set, so the object can connect again.
  void close();

  // The helper's proxy while connected, else nullptr.
  std::shared_ptr<TWHelperProtocol> helper() const;
  // Receives the helper's callbacks (on the connection's thread); held weakly.
  std::shared_ptr<TWHelperDelegate> delegate() const;
  void setDelegate(std::weak_ptr<TWHelperDelegate> delegate);
  // Called once, on the main queue, when the connection fails, dies or times out.
  std::function<void()> errorHandler() const;
  void setErrorHandler(std::function<void()> handler);

  // How long the helper has to answer the liveness test.
  static constexpr double kLivenessTimeout = 3.0;

  struct State;  // internal

 private:
  std::shared_ptr<State> _state;
};

}  // namespace tw
