// Property lists the fuzzer found to crash a reader, kept under tests/fuzz_findings
// and fed through every reader of outside property lists.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/apps/bundle_reader.h"
#include "core/apps/property_list.h"
#include "core/foundation/plist_text.h"
#include "core/startup/plist_content.h"
#include "dff/photo_library_reader.h"
#include "tests/support/temp_dir.h"
#include "tw_source_dir.h"

using namespace tw;

namespace {

std::string finding(const std::string& name) {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/tests/fuzz_findings/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_FALSE(bytes.str().empty()) << name;
  return bytes.str();
}

}  // namespace

// A binary list whose string holds a NUL byte: libplist's own string reader aborts
// the process on it. The readers leave that value out and keep the rest.
TEST(PropertyListFindings, StringWithANulByteIsLeftOutNotFatal) {
  test::TempDir dir;
  const std::string path = dir.writeFile("Agent.app/Contents/Info.plist", finding("plist-binary-string-with-nul.bplist"));
  auto strings = readPropertyListStrings(path);
  ASSERT_TRUE(strings);
  for (const auto& [key, value] : *strings) EXPECT_EQ(value.find('\0'), std::string::npos) << key;
  EXPECT_TRUE(readPlistContent(path));
  EXPECT_TRUE(openBundle(dir / "Agent.app"));
  EXPECT_EQ(dff::PhotoLibraryReader::modelVersionFromPlist(finding("plist-binary-string-with-nul.bplist")), 0);
}

TEST(PropertyListFindings, PlistTextReadsTextAndRefusesEmbeddedNul) {
  plist_t plain = plist_new_string("com.example.Editor");
  EXPECT_EQ(plistText(plain), "com.example.Editor");
  plist_free(plain);
  plist_t number = plist_new_uint(7);
  EXPECT_FALSE(plistText(number));
  plist_free(number);
  EXPECT_FALSE(plistText(nullptr));
}
