#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/apps/app_group_manager.h"
#include "core/apps/public_suffix_list.h"
#include "core/foundation/case_insensitive_string.h"

namespace tw {
namespace {

constexpr const char* kVenders = R"(
com.adobe:
  name: Adobe
  domain: ignored
  ids: [com.adobe.photoshop, com.microsoft.adobe-bridge]
com.microsoft:
  name: Microsoft
  ids: [com.microsoft.word, Com.Microsoft.Excel]
com.microsoft.office:
  name: Adobe
  ids: [com.adobe.photoshop, com.microsoft.adobe-bridge]  # replaces the first Adobe list
com.lowercase:
  name: adobe
  ids: [com.lowercase.app]
com.noids:
  name: Google
)";

constexpr const char* kGroups = R"(
office:
  name: Microsoft Office
  ids: [com.microsoft.word, com.microsoft.excel]
cc:
  name: Creative Cloud
  ids: [com.adobe.photoshop]
unknown:
  name: creative cloud
  ids: [com.adobe.illustrator]
)";

TEST(AppGroupManager, VendorsByListThenLongestPrefix) {
  AppGroupManager manager(kVenders, kGroups);
  struct Case {
    const char* id;
    AppVender vender;
  };
  const Case cases[] = {
      {"com.adobe.illustrator", AppVender::adobe},        // prefix
      {"COM.Microsoft.Word", AppVender::microsoft},        // listed, after lower-casing
      {"com.microsoft.adobe-bridge", AppVender::adobe},    // listed beats another prefix
      {"com.microsoft.excel", AppVender::microsoft},       // upper case in the list never matches; prefix does
      {"com.microsoft.office.helper", AppVender::adobe},    // the longer prefix decides
      {"com.lowercase.app", AppVender::other},             // "adobe" is not a raw value
      {"com.noids.app", AppVender::other},                 // entry without ids is skipped
      {"org.example.app", AppVender::other},
      {"com.adobe", AppVender::other},                     // the prefix includes the dot
  };
  for (const auto& c : cases) EXPECT_EQ(manager.getVender(c.id), c.vender) << c.id;
}

TEST(AppGroupManager, GroupsByExactNameAndLowerCasedID) {
  AppGroupManager manager(kVenders, kGroups);
  EXPECT_EQ(manager.getGroup("COM.MICROSOFT.WORD"), AppGroup(AppGroup::Case::microsoftOffice));
  EXPECT_EQ(manager.getGroup("com.adobe.photoshop")->groupName(), "Creative Cloud");
  EXPECT_FALSE(manager.getGroup("com.adobe.illustrator"));  // the group name's case differs
  EXPECT_FALSE(manager.getGroup("com.microsoft.outlook"));
  EXPECT_EQ(AppGroup::other("Tools").groupName(), "Tools");
}

TEST(AppGroupManager, BadDocumentsLeaveMapsEmpty) {
  for (const char* bad : {"", "- a\n", "com.a: {name: Adobe, ids: x}\n", "com.a: [unclosed\n"}) {
    AppGroupManager manager(bad, bad);
    EXPECT_EQ(manager.getVender("com.a.b"), AppVender::other) << bad;
    EXPECT_FALSE(manager.getGroup("com.a.b")) << bad;
  }
}

TEST(AppGroupManager, ShippedDocumentsLoad) {
  const auto& manager = AppGroupManager::shared();
  EXPECT_EQ(manager.getVender("com.microsoft.Word"), AppVender::microsoft);
  EXPECT_EQ(manager.getVender("com.skype.skype"), AppVender::microsoft);
  EXPECT_EQ(manager.getVender("com.jetbrains.goland"), AppVender::jetBrains);
  EXPECT_EQ(manager.getVender("at.obdev.LittleSnitch"), AppVender::obdev);
  EXPECT_EQ(manager.getVender("com.macphun.luminar4"), AppVender::skylum);
  EXPECT_EQ(manager.getGroup("com.microsoft.Excel"), AppGroup(AppGroup::Case::microsoftOffice));
  EXPECT_EQ(manager.getGroup("com.adobe.acc.AdobeCreativeCloud"), AppGroup(AppGroup::Case::adobeCommon));
  EXPECT_EQ(rawValue(AppVender::obdev), "Objective Development");
  EXPECT_EQ(appVender("DEVONthink"), AppVender::devonThink);
  EXPECT_FALSE(appVender("devonthink"));
}

TEST(PublicSuffixList, OrganisationAfterTheSuffix) {
  PublicSuffixList list(
      "// comment\n"
      "com\n"
      "uk\n"
      "co.uk\n"
      "jp\n"
      "*.kawasaki.jp\n"
      "!city.kawasaki.jp\n"
      "*.ck   trailing text is ignored\n"
      "\n");
  struct Case {
    const char* id;
    std::optional<std::string> organization;
  };
  const Case cases[] = {
      {"com.adobe.photoshop", "adobe"},
      {"COM.Adobe.Photoshop", "Adobe"},
      {"uk.co.bbc.iplayer", "bbc"},
      {"uk.ac.example", "ac"},
      {"com", std::nullopt},
      {"com.", std::nullopt},
      {"org.mozilla.firefox", "mozilla"},        // an unlisted top level is a suffix of its own
      {"uk.co", std::nullopt},                   // nothing after the suffix
      {"jp.kawasaki.foo.org.app", "org"},        // the wildcard takes "foo"
      {"jp.kawasaki.city.app", "city"},          // the exception stops one label earlier
      {"jp.kawasaki.foo", std::nullopt},
      {"ck.www.app", "app"},                     // no exception listed under "ck"
      {"jp.kawasaki", "kawasaki"},               // a wildcard covers only the labels below it
  };
  for (const auto& c : cases) EXPECT_EQ(list.organization(c.id), c.organization) << c.id;

  EXPECT_FALSE(PublicSuffixList("").organization("com.adobe.x"));
}

TEST(PublicSuffixList, ShippedList) {
  const auto& list = PublicSuffixList::shared();
  EXPECT_EQ(list.organization("com.adobe.Photoshop"), "adobe");
  EXPECT_EQ(list.organization("uk.co.bbc.iplayer"), "bbc");
  EXPECT_EQ(list.organization("org.mozilla.firefox"), "mozilla");
  EXPECT_EQ(list.organization("jp.co.epson.scan"), "epson");
  EXPECT_FALSE(list.organization("com"));
  // Below a node that is not a suffix itself, and under an unlisted top level.
  EXPECT_EQ(list.organization("com.amazonaws.x"), "amazonaws");
  EXPECT_EQ(list.organization("org.fedoraproject.x"), "fedoraproject");
  EXPECT_EQ(list.organization("net.tailscale.x"), "tailscale");
  EXPECT_EQ(list.organization("net.fastly.x"), "fastly");
  EXPECT_EQ(list.organization("local.foo.app"), "foo");
}

// The list's own test vectors as Debian ships them, turned into identifiers: the
// domain's labels reversed, and the organisation the first label of the expected
// registrable domain. Left out: vectors in punycode (the shipped list spells those
// rules in Unicode) and names with a leading dot, which as identifiers end in an
// empty label that identifiers drop.
TEST(PublicSuffixList, PublishedTestVectors) {
  std::ifstream in("/usr/share/doc/publicsuffix/examples/test_psl.txt");
  if (!in) GTEST_SKIP() << "the publicsuffix package's examples are not installed";
  const std::regex vector(R"(^checkPublicSuffix\('([^']*)', (null|'([^']*)')\);)");
  auto reversed = [](const std::string& domain) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    for (std::size_t dot; (dot = domain.find('.', start)) != std::string::npos; start = dot + 1) {
      labels.push_back(domain.substr(start, dot - start));
    }
    labels.push_back(domain.substr(start));
    std::string out;
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) out += (out.empty() ? "" : ".") + *it;
    return out;
  };
  const auto& list = PublicSuffixList::shared();
  int checked = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, vector)) continue;
    const std::string domain = m[1];
    if (domain.find("xn--") != std::string::npos || domain.front() == '.') continue;
    std::optional<std::string> expected;
    if (m[3].matched) expected = lowercased(std::string(m[3]).substr(0, std::string(m[3]).find('.')));
    auto organization = list.organization(reversed(domain));
    if (organization) organization = lowercased(*organization);
    EXPECT_EQ(organization, expected) << domain << " as " << reversed(domain);
    ++checked;
  }
  EXPECT_GT(checked, 60);
}

}  // namespace
}  // namespace tw
