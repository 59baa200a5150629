// The browser is sent to the page through a private file: the address and its secret
// never appear on a command line another user can read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/ui/browser_page.h"
#include "platform/locations.h"
#include "tests/support/temp_dir.h"

using tw::cli::ui::BrowserPage;
using tw::test::TempDir;

namespace {

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    _saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
      if (it->second) ::setenv(it->first, it->second->c_str(), 1);
      else ::unsetenv(it->first);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> _saved;
};

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kSecret(64, 'c');
const std::string kAddress = "http://127.0.0.1:4242/" + kSecret + "/";

TEST(BrowserPage, TheBrowserGetsAPrivateFileAndNeverTheSecret) {
  TempDir dir;
  const std::string runtime = dir.makeDir("run user");
  ::chmod(runtime.c_str(), 0700);
  Environment environment;
  environment.set("XDG_RUNTIME_DIR", runtime);
  // xdg-open as a script that writes down what it was given.
  const std::string opener = dir.writeFile("xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > \"$0.args\"\n");
  ::chmod(opener.c_str(), 0755);
  tw::platform::SystemPrograms::setOverride("xdg-open", opener);

  std::string path;
  {
    std::string error;
    auto page = BrowserPage::write(kAddress, &error);
    ASSERT_TRUE(page) << error;
    path = page->path();
    EXPECT_EQ(path.rfind(runtime + "/", 0), 0u) << path;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(contents(path).find("url=" + kAddress + "\""), std::string::npos) << contents(path);

    ASSERT_TRUE(page->open(&error)) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::access((opener + ".args").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string given = contents(opener + ".args");
    EXPECT_EQ(given.find(kSecret), std::string::npos) << given;
    EXPECT_EQ(given, "file://" + dir.path() + "/run%20user/" + path.substr(runtime.size() + 1)) << given;
  }
  tw::platform::SystemPrograms::clearOverrides();
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the page outlived the server";
}

TEST(BrowserPage, AFolderAnotherUserCouldWriteOrSwapIsNotUsed) {
  TempDir dir;
  Environment environment;
  const std::string open = dir.makeDir("open");
  ::chmod(open.c_str(), 01777);
  const std::string elsewhere = dir.makeDir("elsewhere");
  ::chmod(elsewhere.c_str(), 0700);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (dir / "link").c_str()), 0);
  // The runtime folder is shared: the cache folder's own one is used.
  environment.set("XDG_RUNTIME_DIR", open);
  environment.set("XDG_CACHE_HOME", dir / "cache");
  std::string error;
  auto page = BrowserPage::write(kAddress, &error);
  ASSERT_TRUE(page) << error;
  EXPECT_EQ(page->path().rfind(dir / "cache/tidewell/", 0), 0u) << page->path();
  page.reset();
  // A link in place of a folder, or a shared folder, is not followed or used: no page.
  environment.set("XDG_RUNTIME_DIR", dir / "link");
  ::symlink(elsewhere.c_str(), (dir / "linked-cache").c_str());
  ::mkdir((elsewhere + "/tidewell").c_str(), 0700);
  environment.set("XDG_CACHE_HOME", dir / "linked-cache");
  // The cache folder itself may be a link (people move it), but "tidewell" in it is
  // checked: here it is a real, private folder, so it is used.
  page = BrowserPage::write(kAddress, &error);
  ASSERT_TRUE(page) << error;
  page.reset();
  ::rmdir((elsewhere + "/tidewell").c_str());
  ASSERT_EQ(::symlink(open.c_str(), (elsewhere + "/tidewell").c_str()), 0);
  EXPECT_FALSE(BrowserPage::write(kAddress, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
