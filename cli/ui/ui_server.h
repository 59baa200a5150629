// The local web server of `tidewell ui`. It listens on the loopback addresses only
// (127.0.0.1, and ::1 where the machine has it) and answers only requests that prove
// they come from the page it served:
//  - the path begins with a random secret of 256 bits (from getrandom), compared in
//    constant time; the page's own addresses are relative, so they carry it;
//  - the Host header names the loopback address and port (a DNS-rebinding page has its
//    own name there);
//  - a change of state is a POST with a JSON body, the secret again in the
//    X-Tidewell-Secret header and an Origin that matches the Host (a form or a script
//    of another site can send neither);
// and every answer carries a Content-Security-Policy that lets the page run only its
// own script and style and reach only this server. The secret is never logged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tw::cli::ui {

class UiSession;

class UiServer {
 public:
  // Listens on `port` (0: one the system picks) and serves `session`, which must
  // outlive the server. None, with `error` set, when it cannot listen.
  static std::unique_ptr<UiServer> start(UiSession& session, int port, std::string* error);
  ~UiServer();
  UiServer(const UiServer&) = delete;
  UiServer& operator=(const UiServer&) = delete;

  int port() const { return _port; }
  // "http://127.0.0.1:PORT/SECRET/": what the person opens.
  std::string address() const;
  // Stops listening, ends the open event streams and waits for every thread.
  void stop();

  // The checks, for tests: whether `host` (a Host header) names this server's
  // loopback address and `port`.
  static bool isLoopbackHost(std::string_view host, int port);
  // Whether `given` equals `secret`, in time that does not depend on where they differ.
  static bool secretMatches(std::string_view given, std::string_view secret);

 private:
  UiServer(UiSession& session, std::string secret);
  void configure(httplib::Server& server);

  UiSession& _session;
  const std::string _secret;
  int _port = 0;
  std::vector<std::unique_ptr<httplib::Server>> _servers;
  std::vector<std::thread> _threads;
};

}  // namespace tw::cli::ui
