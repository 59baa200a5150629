// The page of `tidewell ui` in a real browser: Debian's chromium, headless, driven
// through its DevTools protocol over a pipe (file descriptors 3 and 4, messages ended
// by a NUL byte). On a copy of the sample volume it loads the page, waits for the
// scan, sends a junk category to the Trash, sees the files there and the counts
// change, undoes, and sees them back; at 500 px wide and with no script error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/cli/ui/ui_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A fixed path; the test skips when nothing executable is there.
constexpr const char* kChromium = "/usr/bin/chromium";

// Uses lstat, so a symbolic link counts as existing without its target being followed.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A headless chromium and one page of it, spoken to through the DevTools protocol.
class Browser {
 public:
  // One pipe carries commands to the browser and one carries replies back. If a pipe fails, _pid
  // and both descriptors stay at -1, and open() then returns false once its first call times out.
  explicit Browser(const std::string& profile) {
    int commands[2], replies[2];
    if (::pipe(commands) != 0 || ::pipe(replies) != 0) return;
    std::vector<std::string> args{kChromium, "--headless", "--disable-gpu", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"};
    // As root the browser needs --no-sandbox to start.
    if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    _pid = ::fork();
    if (_pid == 0) {
      ::setpgid(0, 0);  // its helper processes end with it
      // The browser reads commands on 3 and writes replies on 4.
      int in = ::dup(commands[0]), out = ::dup(replies[1]);
      ::dup2(in, 3);
      ::dup2(out, 4);
      // The dup calls above keep copies of the pipe ends, so dup2 onto 3 or 4 cannot overwrite an
      // end that happened to sit there. Closing 5 and up leaves the browser only the two protocol
      // descriptors and the standard streams.
      for (int fd = 5; fd < 1024; ++fd) ::close(fd);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(commands[0]);
    ::close(replies[1]);
    // The browser's ends were closed above, so end of file on _read means the browser has gone.
    _write = commands[1];
    _read = replies[0];
  }

  // Asks the browser to close and waits up to 10 seconds for it to exit. It then kills the process
  // group made by setpgid (the negative pid) and the browser itself, and reaps it.
  ~Browser() {
    if (_pid > 0) {
      // The reply is not awaited; an empty session addresses the browser rather than the page.
      send("Browser.close", json::object(), "");
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      int status;
      while (Clock::now() < deadline && ::waitpid(_pid, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::kill(-_pid, SIGKILL);
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, &status, 0);
    }
    if (_write >= 0) ::close(_write);
    if (_read >= 0) ::close(_read);
  }

  // Attaches to the browser's page; false when the browser did not answer.
  bool open() {
    // An empty session sends browser-level commands with no sessionId.
    auto targets = call("Target.getTargets", json::object(), "");
    if (!targets) return false;
    std::string target;
    // The last page target listed is used; if there is none, a blank page is created.
    for (const auto& info : (*targets)["targetInfos"]) {
      if (info["type"] == "page") target = info["targetId"];
    }
    if (target.empty()) {
      auto created = call("Target.createTarget", {{"url", "about:blank"}}, "");
      if (!created) return false;
      target = (*created)["targetId"];
    }
    // With flatten, the page's messages come over this same pipe, tagged with the sessionId stored
    // below.
    auto attached = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "");
    if (!attached) return false;
    _session = (*attached)["sessionId"];
    // Runtime and Log must be enabled for exceptions, console calls and log entries to arrive as
    // the events note() records.
    return call("Runtime.enable") && call("Log.enable") && call("Page.enable");
  }

  // A command on the page; its result, or none after `seconds` or an error.
  std::optional<json> call(const std::string& method, const json& params = json::object(),
                           std::optional<std::string> session = std::nullopt, int seconds = 30) {
    // Without an explicit session the attached page's session is used; before open() attaches,
    // that is empty, so the command goes to the browser.
    const int id = send(method, params, session.value_or(_session));
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      // Events that arrive while waiting are recorded through note(). Replies with other ids are
      // skipped, so a late reply to an earlier timed-out call is never taken for this one.
      auto message = next(deadline);
      if (!message) break;
      if (message->contains("method")) {
        note(*message);
        continue;
      }
      if ((*message)["id"] != id) continue;
      if (message->contains("error")) {
        _errors.push_back(method + ": " + (*message)["error"].dump());
        return std::nullopt;
      }
      return (*message)["result"];
    }
    return std::nullopt;
  }

  // The value of a script run in the page (a promise is awaited).
  json evaluate(const std::string& expression) {
    // returnByValue returns the result as JSON instead of a remote object handle, and awaitPromise
    // makes a promise's settled value the result.
    auto result = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (!result) return nullptr;
    if (result->contains("exceptionDetails")) {
      _errors.push_back("evaluate: " + (*result)["exceptionDetails"].dump());
      return nullptr;
    }
    // A result without a value field, such as undefined, gives null.
    return (*result)["result"].value("value", json(nullptr));
  }

  // Waits until `expression` is true in the page.
  bool waitFor(const std::string& expression, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      // Only a strict boolean true counts, not a truthy number or string. Each try may itself take
      // up to 30 seconds, with 200 ms between tries.
      if (evaluate(expression) == json(true)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  // Exceptions, console errors and failed loads the page reported.
  const std::vector<std::string>& errors() const { return _errors; }

 private:
  // Ids start at 1 and rise by one per message. The whole text and its NUL terminator are written,
  // looping over partial writes. If a write fails the loop stops, and the caller then times out
  // waiting for the reply.
  int send(const std::string& method, const json& params, const std::string& session) {
    json message = {{"id", ++_lastId}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = message.dump();
    text.push_back('\0');
    for (std::size_t sent = 0; sent < text.size();) {
      ssize_t n = ::write(_write, text.data() + sent, text.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return _lastId;
  }

  // Returns the first complete NUL-terminated message from the buffer, leaving later bytes
  // buffered for the next call. If none is complete, it polls for at most the time left and
  // appends what it reads. Parsing does not throw.
  std::optional<json> next(Clock::time_point deadline) {
    while (true) {
      if (auto end = _buffer.find('\0'); end != std::string::npos) {
        std::string text = _buffer.substr(0, end);
        _buffer.erase(0, end + 1);
        return json::parse(text, nullptr, false);
      }
      // Truncated to whole milliseconds, so under 1 ms left counts as expired.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd ready{_read, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t got = ::read(_read, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      _buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void note(const json& event) {
    // Keeps only errors: thrown exceptions, console.error calls and log entries at error level.
    const std::string method = event["method"];
    const json& params = event["params"];
    if (method == "Runtime.exceptionThrown") _errors.push_back("exception: " + params["exceptionDetails"].dump());
    if (method == "Runtime.consoleAPICalled" && params["type"] == "error") _errors.push_back("console: " + params.dump());
    if (method == "Log.entryAdded" && params["entry"]["level"] == "error") _errors.push_back("log: " + params["entry"].dump());
  }

  pid_t _pid = -1;
  int _write = -1, _read = -1;
  // The id of the last command sent; replies are matched against it.
  int _lastId = 0;
  // The attached page's session, set by open().
  std::string _session;
  // Bytes read from the browser but not yet split into whole messages.
  std::string _buffer;
  std::vector<std::string> _errors;
};

// Lists names directly inside the folder. A missing or unreadable folder gives an empty set,
// because the error_code overload does not throw.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

TEST(UiPage, CleansAJunkCategoryToTheTrashAndPutsItBack) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
  tw::test::TempDir folder;
  // Working on a copy means cleaning and undo never touch the built sample volume.
  const std::string volume = tw::test::copySampleVolume(folder.path());
  ASSERT_FALSE(volume.empty());
  tw::test::UiProcess ui({"--root", volume});
  ASSERT_FALSE(ui.address().empty()) << ui.errors();

  Browser browser(folder.path() + "/profile");
  ASSERT_TRUE(browser.open()) << "chromium did not answer on its DevTools pipe";
  // The narrowest window the page is made for.
  ASSERT_TRUE(browser.call("Emulation.setDeviceMetricsOverride",
                           {{"width", 500}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", false}}));
  ASSERT_TRUE(browser.call("Page.navigate", {{"url", ui.address()}}));

  const std::string caches = "document.querySelector('.category[data-key=systemCaches] .count')";
  // Allows up to 180 seconds for the scan. The count element must exist and the activity text must
  // read Ready.
  ASSERT_TRUE(browser.waitFor(caches + " !== null && document.querySelector('#activity').textContent === 'Ready'", 180))
      << "the scan's results did not appear: " << ui.errors();
  // The count shown as text becomes the number later expected in the confirmation, the outcome
  // list and after undo.
  const int before = std::stoi(browser.evaluate(caches + ".textContent").get<std::string>());
  ASSERT_GT(before, 0);
  // The items as the page names them: paths on the volume.
  const json paths = browser.evaluate(
      "fetch('results').then(r => r.json()).then(j => j.items.filter(i => i.category === 'systemCaches')"
      ".map(i => i.path))");
  // The server's results must list exactly as many systemCaches items as the page counts. Each
  // path is relative to the volume and must exist before cleaning.
  ASSERT_EQ(paths.size(), static_cast<std::size_t>(before));
  for (const auto& path : paths) ASSERT_TRUE(exists(volume + path.get<std::string>())) << path;

  // Similar images show their previews.
  browser.evaluate("document.querySelector('.category[data-key=similarImages] summary').click(), true");
  // Each thumbnail must have finished loading with a real width, which a broken image lacks. The
  // clicks end in ", true" so evaluate gets a plain value instead of undefined.
  EXPECT_TRUE(browser.waitFor("[...document.querySelectorAll('img.thumb')].length > 0 && "
                              "[...document.querySelectorAll('img.thumb')].every(i => i.complete && i.naturalWidth > 0)",
                              30));

  // Select the category, clean, confirm with the count and the size.
  browser.evaluate("document.querySelector('input[data-category=systemCaches]').click(), true");
  // Clean becomes enabled only once something is selected.
  ASSERT_TRUE(browser.waitFor("!document.querySelector('#clean').disabled", 10));
  browser.evaluate("document.querySelector('#clean').click(), true");
  ASSERT_TRUE(browser.waitFor("document.querySelector('#confirm').open", 10));
  const std::string question = browser.evaluate("document.querySelector('#confirm-text').textContent");
  // Matching "item" without a plural ending fits one item or many.
  EXPECT_NE(question.find("Move " + std::to_string(before) + " item"), std::string::npos) << question;
  EXPECT_NE(question.find("to the Trash"), std::string::npos) << question;
  browser.evaluate("document.querySelector('#confirm-yes').click(), true");

  // Cleaning is done when the category count reads 0 and the outcome panel is shown.
  ASSERT_TRUE(browser.waitFor(caches + ".textContent === '0' && !document.querySelector('#outcome').hidden", 60))
      << ui.errors();
  // Each moved item must show as a successful entry in the outcome list.
  EXPECT_EQ(browser.evaluate("document.querySelectorAll('#outcome-list li.ok').length"), json(before));
  // The Trash folder inside the volume copy.
  const std::string trash = volume + "/Users/alex/.Trash";
  auto trashed = namesIn(trash);
  for (const auto& path : paths) {
    const std::string original = volume + path.get<std::string>();
    EXPECT_FALSE(exists(original)) << original;
    // Only the base name is looked for in the Trash listing.
    EXPECT_TRUE(trashed.count(fs::path(original).filename().string())) << original << " is not in the Trash";
  }

  // Undo puts every item back where it was.
  ASSERT_TRUE(browser.waitFor("!document.querySelector('#undo').hidden && !document.querySelector('#undo').disabled", 10));
  browser.evaluate("document.querySelector('#undo').click(), true");
  ASSERT_TRUE(browser.waitFor(caches + ".textContent === '" + std::to_string(before) + "'", 60)) << ui.errors();
  for (const auto& path : paths) EXPECT_TRUE(exists(volume + path.get<std::string>())) << path;
  // After undo the Trash holds exactly `before` fewer entries than just after cleaning.
  EXPECT_EQ(namesIn(trash).size(), trashed.size() - static_cast<std::size_t>(before));

  // Readable at 500 px: nothing wider than the window.
  EXPECT_EQ(browser.evaluate("document.documentElement.scrollWidth <= window.innerWidth"), json(true))
      << browser.evaluate("document.documentElement.scrollWidth");
  // Any exception, console error or error log entry seen during the run fails the test.
  EXPECT_TRUE(browser.errors().empty()) << ::testing::PrintToString(browser.errors());
  // The server must exit with status 0 on SIGTERM.
  EXPECT_EQ(ui.terminate(), 0) << ui.errors();
}

}  // namespace
