// The server of `tidewell ui` as another program on the machine meets it: plain HTTP
// requests to the real command running on a copy of the sample volume. What does not
// prove it comes from the served page is refused; an item that is not in the scan is
// never removed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/ui/ui_server.h"
#include "tests/cli/ui/ui_process.h"
#include "tests/support/temp_dir.h"

using tw::cli::ui::UiServer;
using tw::test::UiProcess;

namespace {

// The suite shares one server process, started on a copy of the sample volume, along with that
// volume and the number of its finished scan. Every test therefore meets the same server state,
// and a test that must leave it unchanged checks this afterwards.
class UiServerRequests : public ::testing::Test {
 protected:
  // Runs once before the suite. A TempDir holds the copied volume, and UiProcess starts the real
  // command with --root pointing at it. An empty secret means no address was obtained from the
  // process, so its error output is printed with the failure.
  static void SetUpTestSuite() {
    folder = new tw::test::TempDir;
    volume = tw::test::copySampleVolume(folder->path());
    ASSERT_FALSE(volume.empty());
    ui = new UiProcess({"--root", volume});
    ASSERT_FALSE(ui->secret().empty()) << ui->errors();
    // The scan starts by itself; its results are in once the state says so.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls the state every 200 ms for up to 120 s. The scan counts as done only when activity is
    // "idle" and the scan field is no longer null. That field is kept in scan, the number every
    // later clean request must name.
    while (std::chrono::steady_clock::now() < deadline) {
      auto state = get("/" + ui->secret() + "/state");
      // A failed connection gives an empty result, which is skipped rather than read, since the
      // server may not be listening yet.
      if (state && state->status == 200) {
        auto json = nlohmann::json::parse(state->body);
        if (json["activity"] == "idle" && !json["scan"].is_null()) {
          scan = json["scan"];
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Reached only when the deadline passes without an idle state that holds a scan.
    FAIL() << "the scan did not end: " << ui->errors();
  }
  // Expects the process to exit with status 0 when terminated. ui stays null if setup stopped
  // before creating it, and then only the folder is deleted.
  static void TearDownTestSuite() {
    if (ui) {
      EXPECT_EQ(ui->terminate(), 0) << ui->errors();
    }
    delete ui;
    delete folder;
    ui = nullptr;
    folder = nullptr;
  }

  static httplib::Headers hostHeader(const std::string& host = "") {
    return {{"Host", host.empty() ? "127.0.0.1:" + std::to_string(ui->port()) : host}};
  }
  // Uses a new client for each request. When no headers are passed, the correct Host is added, so
  // callers pass hostHeader(...) only to change it.
  static httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", ui->port());
    if (headers.empty()) headers = hostHeader();
    return client.Get(path, headers);
  }
  // A POST as the page sends it, with one thing changed by `headers`.
  static httplib::Result post(const std::string& action, const std::string& body,
                              std::map<std::string, std::string> headers = {},
                              const std::string& type = "application/json") {
    const std::string host = "127.0.0.1:" + std::to_string(ui->port());
    // The defaults are the three headers the page itself sends: the loopback Host, an Origin
    // matching it, and the secret header.
    std::map<std::string, std::string> all{
        {"Host", host}, {"Origin", "http://" + host}, {"X-Tidewell-Secret", ui->secret()}};
    // Entries from the caller replace defaults of the same name, so each case changes exactly one
    // header.
    for (auto& [name, value] : headers) all[name] = value;
    httplib::Headers list;
    // An empty value drops the header altogether. For example, {{"Origin", ""}} sends the request
    // without any Origin.
    for (auto& [name, value] : all) {
      if (!value.empty()) list.emplace(name, value);
    }
    httplib::Client client("127.0.0.1", ui->port());
    // The action follows the secret path segment, for example "/<secret>/stop".
    return client.Post(("/" + ui->secret() + "/" + action).c_str(), list, body, type.c_str());
  }
  // Parses the body of the results endpoint. Its items array is indexed by the item ids that clean
  // requests send.
  static nlohmann::json results() { return nlohmann::json::parse(get("/" + ui->secret() + "/results")->body); }

  static inline tw::test::TempDir* folder = nullptr;
  static inline std::string volume;
  static inline UiProcess* ui = nullptr;
  // The number read from the state's scan field once the first scan finished.
  static inline int scan = 0;
};

TEST(UiServerChecks, HostMustBeTheLoopbackAddressAndPort) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8080", true},       {"[::1]:8080", true},         {"localhost:8080", true},
      {"LOCALHOST:8080", true},       {"127.0.0.1:8081", false},    {"127.0.0.1", false},
      {"evil.example:8080", false},   {"127.0.0.1.evil:8080", false}, {"", false},
      {"localhost.:8080", false},     {"127.0.0.2:8080", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UiServer::isLoopbackHost(c.host, 8080), c.allowed) << c.host;
  // The secret must match whole: a prefix, a single changed character or an empty value fails.
  EXPECT_TRUE(UiServer::secretMatches("abc", "abc"));
  EXPECT_FALSE(UiServer::secretMatches("abd", "abc"));
  EXPECT_FALSE(UiServer::secretMatches("ab", "abc"));
  EXPECT_FALSE(UiServer::secretMatches("", "abc"));
}

TEST_F(UiServerRequests, TheAddressCarriesASecretOfAtLeast128Bits) {
  // 64 hexadecimal characters carry 64 × 4 = 256 bits, which is above the 128 in the test's name.
  EXPECT_EQ(ui->secret().size(), 64u);
  EXPECT_EQ(ui->secret().find_first_not_of("0123456789abcdef"), std::string::npos);
  auto page = get("/" + ui->secret() + "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("app.js"), std::string::npos);
  // Scripts may come only from the page's own origin, everything else is denied by default, and no
  // 'unsafe-…' keyword may appear.
  const std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  // The process's error output must not contain the secret.
  EXPECT_EQ(ui->errors().find(ui->secret()), std::string::npos) << "the secret was logged";
  // The answers the library writes itself carry the policy too.
  auto unknown = get("/" + ui->secret() + "/nothing");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->get_header_value("Content-Security-Policy"), policy);
}

// Anything less than the full secret gets 404, including the first 63 characters of the real one,
// so a probe cannot tell a wrong path from a wrong secret. With the right secret, a foreign host
// or another port gets 403.
TEST_F(UiServerRequests, ReadingNeedsTheSecretAndTheLoopbackHost) {
  const std::string wrong(64, '0');
  struct Case {
    std::string path;
    std::string host;
    int status;
  } cases[] = {
      {"/", "", 404},
      {"/state", "", 404},
      {"/" + wrong + "/state", "", 404},
      {"/" + ui->secret().substr(0, 63) + "/state", "", 404},
      {"/" + ui->secret() + "/state", "evil.example:" + std::to_string(ui->port()), 403},
      {"/" + ui->secret() + "/state", "127.0.0.1:1", 403},
      {"/" + ui->secret() + "/state", "", 200},
  };
  for (const auto& c : cases) {
    auto response = get(c.path, hostHeader(c.host));
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, c.status) << c.path << " Host " << c.host;
    // A refused answer must carry no state, checked by the absence of the "activity" key.
    if (c.status != 200) {
      EXPECT_EQ(response->body.find("\"activity\""), std::string::npos) << c.path;
    }
  }
}

// Each case alters one header of the page's own POST. A missing or wrong secret, or a foreign or
// missing Origin, gets 403. A form-encoded or plain-text body gets 415.
TEST_F(UiServerRequests, AChangeMustComeFromThePageItself) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(ui->port());
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    std::string type;
    int status;
  } cases[] = {
      {"no secret header", {{"X-Tidewell-Secret", ""}}, "application/json", 403},
      {"a wrong secret header", {{"X-Tidewell-Secret", std::string(64, 'f')}}, "application/json", 403},
      {"another site's origin", {{"Origin", "http://evil.example"}}, "application/json", 403},
      {"no origin", {{"Origin", ""}}, "application/json", 403},
      {"a form's body", {}, "application/x-www-form-urlencoded", 415},
      {"plain text", {}, "text/plain", 415},
  };
  for (const auto& c : cases) {
    auto response = post("stop", "{}", c.headers, c.type);
    ASSERT_TRUE(response) << c.what;
    EXPECT_EQ(response->status, c.status) << c.what;
  }
  // Correct headers and content type but a body that is not JSON gets 400.
  auto notJSON = post("stop", "scan=1");
  ASSERT_TRUE(notJSON);
  EXPECT_EQ(notJSON->status, 400);
  // A method the path does not accept gets 405, not 404.
  auto method = httplib::Client("127.0.0.1", ui->port()).Delete(("/" + ui->secret() + "/state").c_str(), hostHeader());
  ASSERT_TRUE(method);
  EXPECT_EQ(method->status, 405);
  // The page's own way is accepted.
  auto accepted = post("stop", "{}");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 202);
}

// Ids index the results' items from 0 to count − 1, so with count 10 the id 10 is out of range and
// gets 400. A scan number other than the current one gets 409 instead. None of these requests may
// remove anything, which is checked at the end.
TEST_F(UiServerRequests, OnlyItemsOfTheCurrentScanAreCleaned) {
  const auto before = results();
  const std::size_t count = before["items"].size();
  ASSERT_GT(count, 0u);
  struct Case {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"an id past the scan's items", R"({"scan":)" + std::to_string(scan) + R"(,"items":[)" + std::to_string(count) + "]}", 400},
      {"a path instead of an id", R"({"scan":)" + std::to_string(scan) + R"(,"items":["/Users"]})", 400},
      {"a negative id", R"({"scan":)" + std::to_string(scan) + R"(,"items":[-1]})", 400},
      {"another scan's ids", R"({"scan":)" + std::to_string(scan + 1) + R"(,"items":[0]})", 409},
      {"no items", R"({"scan":)" + std::to_string(scan) + R"(,"items":[]})", 400},
      {"an unknown mode", R"({"scan":)" + std::to_string(scan) + R"(,"items":[0],"mode":"burn"})", 400},
  };
  for (const auto& c : cases) {
    auto response = post("clean", c.body);
    ASSERT_TRUE(response) << c.what;
    EXPECT_EQ(response->status, c.status) << c.what << ": " << response->body;
  }
  // Every copy of a duplicate group is refused: one must stay.
  for (const auto& group : before["groups"]) {
    if (group["category"] != "duplicates") continue;
    auto response = post("clean", nlohmann::json{{"scan", scan}, {"items", group["items"]}, {"mode", "delete"}}.dump());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 409) << response->body;
    break;
  }
  // Nothing changed.
  const auto after = results();
  // After every refused request, each item must still be in the "present" state.
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(after["items"][i]["state"], "present") << after["items"][i]["path"];
}


// Between the scan and the clean, another program swaps a chosen folder for a link to
// a folder outside: the clean removes the link at most, never what it points to.
TEST_F(UiServerRequests, AFolderSwappedForALinkAfterTheScanTakesNothingOutside) {
  // Takes the first folder under "~/" that is neither an application nor a duplicate, so the clean
  // follows the ordinary removal path.
  const auto before = results();
  std::optional<nlohmann::json> chosen;
  for (const auto& item : before["items"]) {
    const std::string path = item["path"];
    if (item["type"] == "folder" && item["category"] != "applications" && item["category"] != "duplicates" &&
        path.rfind("~/", 0) == 0) {
      chosen = item;
      break;
    }
  }
  ASSERT_TRUE(chosen) << "no folder in the home folder's junk to swap";
  // "~/…" is inside the volume's only home folder.
  std::string real;
  // Replaces "~" with each user folder under Users; substr(1) keeps the slash after the tilde. For
  // example, "~/Library/Caches/x" becomes ".../Users/<user>/Library/Caches/x". symlink_status lets
  // a path count even if it is a link.
  for (const auto& user : std::filesystem::directory_iterator(volume + "/Users")) {
    const std::string candidate = user.path().string() + std::string(chosen->at("path")).substr(1);
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate))) real = candidate;
  }
  ASSERT_FALSE(real.empty()) << chosen->at("path");
  const std::string outside = folder->makeDir("outside");
  folder->writeFile("outside/keep", "kept");
  // The folder is moved aside rather than deleted, so its survival can be checked. A directory
  // link to the outside folder then takes its name.
  std::filesystem::rename(real, real + ".moved");
  std::filesystem::create_directory_symlink(outside, real);

  // 202 only means the clean was accepted; it runs on in the server, hence the wait below.
  auto response = post("clean", nlohmann::json{{"scan", scan}, {"items", {chosen->at("id")}}, {"mode", "delete"}}.dump());
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status, 202) << response->body;
  // Waits up to 60 s for an idle state with a clean result. If time runs out, the checks below
  // still run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto state = nlohmann::json::parse(get("/" + ui->secret() + "/state")->body);
    if (state["activity"] == "idle" && !state["clean"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The file behind the link must remain, and so must the original folder, which no longer sits at
  // the scanned path.
  EXPECT_TRUE(std::filesystem::exists(outside + "/keep"));
  EXPECT_TRUE(std::filesystem::exists(real + ".moved"));
}

}  // namespace
