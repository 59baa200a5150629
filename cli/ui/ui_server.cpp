#include "cli/ui/ui_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "cli/support/json_output.h"
#include "cli/support/scan_report.h"
#include "cli/support/treemap.h"
#include "cli/ui/assets.h"
#include "cli/ui/ui_session.h"
#include "platform/random_bytes.h"

namespace tw::cli::ui {
namespace {

// The 32 random bytes become a 64-character secret through hex().
constexpr std::size_t kSecretBytes = 32;
// httplib refuses a request whose body is larger than this before any handler runs.
constexpr std::size_t kLargestBody = 4 * 1024 * 1024;  // a clean of many thousand items
// An event stream waits at most this long for a change, then writes a comment line that keeps the
// connection open.
constexpr auto kHeartbeat = std::chrono::seconds(15);
// The stream sleeps this long after each write, so a burst of changes reaches the page as the
// latest state only.
constexpr auto kEventInterval = std::chrono::milliseconds(100);  // at most ten states a second

constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Two lowercase digits per byte, high half first: the byte 167 gives "a7", so the output is twice
// as long as the input.
std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Dumps with no indentation; `replace` puts U+FFFD in place of invalid UTF-8 (raw path bytes)
// instead of throwing.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void secure(httplib::Response& response) {
  response.set_header("Content-Security-Policy", kPolicy);
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Cache-Control", "no-store");
  response.set_header("Cross-Origin-Resource-Policy", "same-origin");
}

// The reason goes through Json, so quotes and control characters in it are escaped.
void refuse(httplib::Response& response, int status, const std::string& reason) {
  response.status = status;
  secure(response);
  response.set_content("{\"error\":" + compact(Json(reason)) + "}", "application/json");
}

void sendJSON(httplib::Response& response, const Json& value) {
  secure(response);
  response.set_content(compact(value), "application/json");
}

// An unsigned number that fits 32 bits, from a query parameter or a JSON value.
std::optional<std::uint32_t> numberIn(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12a" fails on the end check, "" on the empty check, a sign on from_chars, and 4294967296 on
  // range, so only plain digits within 32 bits pass.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> numberOf(const Json& value) {
  // Floats such as 2.0 and negatives such as -1 give none, even where the value is whole.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) return std::nullopt;
  const auto n = value.get<std::uint64_t>();
  // 4294967296 gives none instead of wrapping to 0.
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// A missing or malformed parameter both give none, which the routes turn into a 404.
std::optional<std::uint32_t> parameter(const httplib::Request& request, const char* name) {
  if (!request.has_param(name)) return std::nullopt;
  return numberIn(request.get_param_value(name));
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// The port must match exactly and something must come before it: with port 8080, "LocalHost:8080"
// passes, while "localhost", "::1:8080" and "example.com:8080" fail.
bool UiServer::isLoopbackHost(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
  const std::string name = lowercase(host.substr(0, host.size() - suffix.size()));
  return name == "127.0.0.1" || name == "[::1]" || name == "localhost";
}

bool UiServer::secretMatches(std::string_view given, std::string_view secret) {
  // The length is no secret; the bytes are compared without an early end.
  return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

UiServer::UiServer(UiSession& session, std::string secret) : _session(session), _secret(std::move(secret)) {}

UiServer::~UiServer() { stop(); }

// The trailing slash saves the page one redirect.
std::string UiServer::address() const { return "http://127.0.0.1:" + std::to_string(_port) + "/" + _secret + "/"; }

std::unique_ptr<UiServer> UiServer::start(UiSession& session, int port, std::string* error) {
  // Without random bytes there is no secret, so no server.
  auto random = platform::randomBytes(kSecretBytes);
  if (!random) {
    if (error) *error = "the system gave no random bytes for the secret";
    return nullptr;
  }
  // The constructor is private, hence `new` rather than make_unique.
  std::unique_ptr<UiServer> server(new UiServer(session, hex(*random)));
  // Each bind attempt gets a fresh server with the same routes. The routes read _port when a
  // request arrives, so setting it after configure() is enough.
  auto make = [&] {
    auto http = std::make_unique<httplib::Server>();
    server->configure(*http);
    return http;
  };
  // The port is the IPv4 listener's; IPv6 listens on the same one where the machine
  // has ::1 (a random port taken there already is tried again with another).
  for (int attempt = 0; attempt < 8 && server->_servers.empty(); ++attempt) {
    auto v4 = make();
    int bound = port;
    if (port == 0) {
      // With port 0 the system picks the port, and `bound` becomes it.
      bound = v4->bind_to_any_port("127.0.0.1");
      // A failed IPv4 bind ends every attempt at once; only an IPv6 clash on a system-picked port
      // tries again.
      if (bound <= 0) break;
    } else if (!v4->bind_to_port("127.0.0.1", port)) {
      break;
    }
    auto v6 = make();
    const bool hasV6 = v6->bind_to_port("::1", bound);
    // errno is read right after the failed bind. With a fixed port, or when ::1 fails for any
    // other reason, the IPv4 listener is kept alone. On `continue`, v4 and v6 are destroyed and
    // free their sockets.
    if (!hasV6 && port == 0 && errno == EADDRINUSE) continue;
    // Set before the threads start, because the Host check compares against it.
    server->_port = bound;
    server->_servers.push_back(std::move(v4));
    if (hasV6) server->_servers.push_back(std::move(v6));
  }
  if (server->_servers.empty()) {
    if (error) {
      *error = port == 0 ? "cannot listen on 127.0.0.1" : "cannot listen on 127.0.0.1 port " + std::to_string(port);
    }
    return nullptr;
  }
  for (auto& http : server->_servers) {
    server->_threads.emplace_back([raw = http.get()] { raw->listen_after_bind(); });
  }
  // stop() only reaches a server that is running: a stop right after the start must
  // not leave a listener behind.
  for (auto& http : server->_servers) {
    // Polls every 2 ms, up to 500 times, for about one second per listener. start returns
    // afterwards even if a listener is still not running.
    for (int wait = 0; wait < 500 && !http->is_running(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return server;
}

void UiServer::stop() {
  // This must come first: streams that still wait would keep their pool threads busy while
  // http->stop() waits. A second call, such as from the destructor, finds no servers or threads
  // and only shuts the session again.
  _session.shutdown();  // ends the event streams, which hold their threads
  for (auto& http : _servers) http->stop();
  for (auto& thread : _threads) {
    if (thread.joinable()) thread.join();
  }
  _threads.clear();
  _servers.clear();
}

void UiServer::configure(httplib::Server& http) {
  // A pool of its own: each open page holds one thread with its event stream.
  http.new_task_queue = [] { return new httplib::ThreadPool(12); };
  http.set_socket_options([](socket_t socket) {
    int yes = 1;
    // SO_REUSEADDR lets a new run bind the port while connections of an old one linger in
    // TIME_WAIT.
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The library opens it without close-on-exec: programs we start must not hold it.
    fcntl(socket, F_SETFD, fcntl(socket, F_GETFD) | FD_CLOEXEC);
  });
  http.set_payload_max_length(kLargestBody);
  http.set_keep_alive_timeout(2);  // so stop() does not wait long for idle connections
  http.set_read_timeout(10);
  http.set_write_timeout(10);

  // Answers the library writes itself (an unknown address) carry the same headers.
  http.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    // Handlers that called secure() already have the header; only answers the library wrote itself
    // get it here.
    if (!response.has_header("Content-Security-Policy")) secure(response);
  });

  const std::string prefix = "/" + _secret;
  http.set_pre_routing_handler([this, prefix](const httplib::Request& request, httplib::Response& response) {
    using Result = httplib::Server::HandlerResponse;
    // Checked first, for every method and path, even before the secret.
    if (!isLoopbackHost(request.get_header_value("Host"), _port)) {
      refuse(response, 403, "refused: this server answers only to its loopback address");
      return Result::Handled;
    }
    // The first path segment is the secret.
    std::string_view path = request.path;
    // "/abc/x" gives end 4 and given "abc". "/abc" gives no end and given "abc". "/" gives an
    // empty given, which a 64-character secret never matches.
    const std::size_t end = path.size() > 1 ? path.find('/', 1) : std::string_view::npos;
    const std::string_view given = path.size() > 1 ? path.substr(1, end == std::string_view::npos ? path.npos : end - 1)
                                                   : std::string_view();
    if (!secretMatches(given, _secret)) {
      refuse(response, 404, "not found");
      return Result::Handled;
    }
    // Exactly "/SECRET": redirected to "/SECRET/" so the page's relative addresses resolve inside
    // the secret.
    if (end == std::string_view::npos) {
      // The page's addresses are relative to the folder of the secret.
      response.status = 301;
      secure(response);
      response.set_header("Location", prefix + "/");
      return Result::Handled;
    }
    // A GET needs only the Host and the secret; each method other than POST is refused here.
    if (request.method == "GET") return Result::Unhandled;
    if (request.method != "POST") {
      refuse(response, 405, "only GET and POST");
      return Result::Handled;
    }
    const std::string origin = request.get_header_value("Origin");
    // A missing Origin reads as empty and fails, as does any scheme or host other than the Host
    // header's.
    if (origin != "http://" + request.get_header_value("Host")) {
      refuse(response, 403, "refused: a change must come from the page itself");
      return Result::Handled;
    }
    if (!secretMatches(request.get_header_value("X-Tidewell-Secret"), _secret)) {
      refuse(response, 403, "refused: the secret is missing");
      return Result::Handled;
    }
    const std::string type = lowercase(request.get_header_value("Content-Type"));
    // Compared lowercased: "application/json; charset=utf-8" passes by the prefix test, while
    // "application/jsonx" and "text/plain" fail.
    if (type != "application/json" && type.rfind("application/json;", 0) != 0) {
      refuse(response, 415, "refused: a change is sent as JSON");
      return Result::Handled;
    }
    // Past every check. A POST to an unknown path still gets httplib's 404 with the secure
    // headers.
    return Result::Unhandled;
  });

  // Registers a GET that copies the embedded content into each answer.
  auto asset = [this, &http, prefix](const std::string& name, std::string_view (*content)(), const char* type) {
    http.Get(prefix + name, [content, type](const httplib::Request&, httplib::Response& response) {
      secure(response);
      response.set_content(std::string(content()), type);
    });
  };
  // prefix + "/" is the address() the person opens.
  asset("/", assets::page_html, "text/html; charset=utf-8");
  asset("/app.js", assets::page_script, "text/javascript; charset=utf-8");
  http.Get(prefix + "/icon.svg", [](const httplib::Request&, httplib::Response& response) {
    secure(response);
    response.set_content(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><rect width=\"16\" height=\"16\" rx=\"3\" "
        "fill=\"#2e3440\"/><path d=\"M2 10q3-4 6 0t6 0v4H2z\" fill=\"#88c0d0\"/></svg>",
        "image/svg+xml");
  });
  http.Get(prefix + "/style.css", [](const httplib::Request&, httplib::Response& response) {
    secure(response);
    // The report's look, then the page's own rules.
    response.set_content(std::string(treemapPageStyle()) + std::string(scanReportStyle()) +
                             std::string(assets::page_style()),
                         "text/css; charset=utf-8");
  });

  http.Get(prefix + "/state", [this](const httplib::Request&, httplib::Response& response) {
    sendJSON(response, _session.stateJSON());
  });
  http.Get(prefix + "/results", [this](const httplib::Request&, httplib::Response& response) {
    // 404 until the first scan has finished.
    if (auto results = _session.resultsJSON()) return sendJSON(response, *results);
    refuse(response, 404, "no scan yet");
  });
  http.Get(prefix + "/usage", [this](const httplib::Request& request, httplib::Response& response) {
    auto node = parameter(request, "node");
    // A missing or malformed node, and a node the scan did not measure, all answer 404.
    if (auto json = node ? _session.nodeJSON(*node) : std::nullopt) return sendJSON(response, *json);
    refuse(response, 404, "no such folder");
  });
  http.Get(prefix + "/treemap", [this](const httplib::Request& request, httplib::Response& response) {
    auto node = parameter(request, "node");
    auto width = parameter(request, "w"), height = parameter(request, "h");
    // The width defaults to 1000 and is capped at 4000, the height defaults to 600 and is capped
    // at 3000: w=100000 draws 4000 wide.
    auto svg = node ? _session.treemap(*node, static_cast<int>(std::min<std::uint32_t>(width.value_or(1000), 4000)),
                                       static_cast<int>(std::min<std::uint32_t>(height.value_or(600), 3000)))
                    : std::nullopt;
    if (!svg) return refuse(response, 404, "no such folder");
    secure(response);
    response.set_content(*svg, "image/svg+xml");
  });
  http.Get(prefix + "/thumbnail", [this](const httplib::Request& request, httplib::Response& response) {
    auto item = parameter(request, "item");
    // The session gives a preview only for a present item of the similar-image groups.
    auto png = item ? _session.thumbnail(*item) : std::nullopt;
    if (!png) return refuse(response, 404, "no preview");
    secure(response);
    response.set_content(*png, "image/png");
  });
  http.Get(prefix + "/events", [this](const httplib::Request&, httplib::Response& response) {
    secure(response);
    // Counted here and released by the resource releaser below, so the idle limit does not end
    // tidewell while a page listens.
    _session.pageOpened();
    // Starts at the largest value, so the first wait finds a different version and sends the full
    // state at once.
    auto seen = std::make_shared<std::uint64_t>(std::numeric_limits<std::uint64_t>::max());
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, seen](std::size_t, httplib::DataSink& sink) {
          // Checked before and after the wait: returning false ends the stream and frees the pool
          // thread.
          if (_session.isShuttingDown()) return false;
          const std::uint64_t version = _session.waitForChange(*seen, kHeartbeat);
          if (_session.isShuttingDown()) return false;
          // EventSource ignores lines that begin with ':'; this one is sent when the wait timed
          // out with no change.
          std::string event = ": still here\n\n";
          if (version != *seen) {
            *seen = version;
            event = "data: " + compact(_session.stateJSON()) + "\n\n";
          }
          // A failed write means the page went away.
          if (!sink.write(event.data(), event.size())) return false;
          std::this_thread::sleep_for(kEventInterval);
          return true;
        },
        [this](bool) { _session.pageClosed(); });
  });

  // Changes: each a JSON object.
  auto post = [this, &http, prefix](const std::string& name, auto handle) {
    http.Post(prefix + name, [handle](const httplib::Request& request, httplib::Response& response) {
      // Parses without exceptions; invalid JSON yields a discarded value.
      Json body = Json::parse(request.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) return refuse(response, 400, "the body is not a JSON object");
      std::optional<Refusal> refusal = handle(body);
      if (refusal) return refuse(response, refusal->status, refusal->message);
      // 202: the work was only queued and runs later on the main thread.
      response.status = 202;
      sendJSON(response, {{"accepted", true}});
    });
  };
  post("/scan", [this](const Json&) { return _session.requestScan(); });
  // Always accepted, even when nothing is being scanned.
  post("/stop", [this](const Json&) -> std::optional<Refusal> {
    _session.requestStop();
    return std::nullopt;
  });
  post("/clean", [this](const Json& body) -> std::optional<Refusal> {
    // The scan number must be present and a non-negative integer that fits 32 bits.
    auto scan = body.contains("scan") ? numberOf(body["scan"]) : std::nullopt;
    if (!scan || !body.contains("items") || !body["items"].is_array()) {
      return Refusal{400, "a clean names its scan and its items"};
    }
    std::vector<std::uint32_t> ids;
    // One non-number item refuses the whole request; repeated numbers pass through.
    for (const auto& value : body["items"]) {
      auto id = numberOf(value);
      if (!id) return Refusal{400, "items are numbers of the scan"};
      ids.push_back(*id);
    }
    if (body.contains("mode") && !body["mode"].is_string()) return Refusal{400, "the mode is trash, delete or shred"};
    // Without "mode" the items go to the Trash.
    const std::string mode = body.contains("mode") ? body["mode"].get<std::string>() : std::string("trash");
    RemovalMode removal;
    if (mode == "trash") removal = RemovalMode::trash;
    else if (mode == "delete") removal = RemovalMode::remove;
    else if (mode == "shred") removal = RemovalMode::shred;
    else return Refusal{400, "the mode is trash, delete or shred"};
    // The session checks the scan number, each item's state and the duplicate-group rule.
    return _session.requestClean(*scan, ids, removal);
  });
  post("/undo", [this](const Json& body) -> std::optional<Refusal> {
    auto clean = body.contains("clean") ? numberOf(body["clean"]) : std::nullopt;
    // A missing or malformed clean number is refused before the session is asked.
    if (!clean) return Refusal{400, "an undo names its clean"};
    return _session.requestUndo(*clean);
  });
}

}  // namespace tw::cli::ui
