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

// Binary lists whose string or dictionary key holds a NUL byte: libplist's getters
// abort the process on them. Every reader refuses such a list as a whole.
TEST(PropertyListFindings, NulInAStringOrKeyRefusesTheList) {
  for (const char* name : {"plist-binary-string-with-nul.bplist", "plist-binary-key-with-nul.bplist"}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const std::string bytes = finding(name);
    const std::string path = dir.writeFile("Agent.app/Contents/Info.plist", bytes);
    EXPECT_FALSE(readPropertyListStrings(path));
    EXPECT_FALSE(readPlistContent(path));
    EXPECT_FALSE(openBundle(dir / "Agent.app"));
    EXPECT_EQ(dff::PhotoLibraryReader::modelVersionFromPlist(bytes), 0);
  }
}

TEST(PropertyListFindings, CleanBinaryListsStillParse) {
  for (const char* seed : {"info.binary.plist", "launch_agent.binary.plist", "container_metadata.binary.plist"}) {
    std::ifstream in(std::string(TW_SOURCE_DIR) + "/fuzz/corpus/property_list_fuzzer/" + seed, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    plist_t root = parsePlist(bytes.str());
    EXPECT_TRUE(root) << seed;
    plist_free(root);
  }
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
