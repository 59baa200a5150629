// Starting programs: a detached program inherits only its standard streams, so no
// socket or file of ours outlives us in it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SpawnDetached, TheProgramInheritsNoDescriptorButItsStandardStreams) {
  tw::test::TempDir dir;
  // A descriptor that would be inherited: no close-on-exec (as a library's socket).
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  constexpr int kInherited = 200;
  ASSERT_EQ(::dup2(opened, kInherited), kInherited);
  ::close(opened);
  const std::string listing = dir / "fds";
  std::string error;
  ASSERT_TRUE(tw::platform::spawnDetached("/bin/sh", {"-c", "ls /proc/$$/fd > '" + listing + ".part' && mv '" +
                                                            listing + ".part' '" + listing + "'"},
                                          std::nullopt, &error))
      << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::access(listing.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(kInherited);
  std::ifstream in(listing);
  std::stringstream text;
  text << in.rdbuf();
  std::istringstream fds(text.str());
  std::vector<int> open;
  for (int fd; fds >> fd;) open.push_back(fd);
  ASSERT_FALSE(open.empty()) << "the program did not run";
  EXPECT_EQ(std::count(open.begin(), open.end(), kInherited), 0) << text.str();
}

}  // namespace
