// `tidewell ui` hands its command line to the page's server program, which alone links
// the HTTP library: every other command starts without it.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/process.h"

namespace {

std::string neededLibraries(const std::string& program) {
  auto result = tw::platform::runProcess("/usr/bin/readelf", {"--dynamic", program});
  EXPECT_TRUE(result.succeeded()) << result.error;
  return result.output;
}

TEST(UiProgram, OnlyThePageServerLinksTheHttpLibrary) {
  if (::access("/usr/bin/readelf", X_OK) != 0) GTEST_SKIP() << "readelf is not installed";
  EXPECT_EQ(neededLibraries(TW_CLI_TOOL_PATH).find("httplib"), std::string::npos);
  EXPECT_NE(neededLibraries(TW_UI_SERVER_PATH).find("httplib"), std::string::npos);
}

}  // namespace
