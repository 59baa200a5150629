/*
 * Tests MetadataPredicate parsing and evaluation, and the content-type lookup for files and
 * folders. parse returns an empty optional for any text outside a narrow grammar: known
 * attributes, comparison operators, integers or quoted strings, joined only by && and parentheses.
 * matches evaluates a parsed predicate against a MetadataValues record. mayMatchIgnoringSizes
 * tells whether the comparisons other than size could still succeed. Content types come from a
 * file's extension or from a folder's package-style name, and each carries a tree of broader
 * identifiers.
 */
#include "platform/metadata_predicate.h"

#include <gtest/gtest.h>

#include "platform/content_types.h"

using namespace tw::platform;

namespace {

// True when the identifier appears anywhere in the type's tree; it dereferences `tree`, so the
// type must carry one.
bool hasType(const ContentType& type, std::string_view identifier) {
  return std::find(type.tree->begin(), type.tree->end(), identifier) != type.tree->end();
}

}  // namespace

TEST(MetadataPredicate, AcceptsTheQueryFormsInUse) {
  // The accepted forms include a negative size, operators with or without spaces, outer whitespace
  // and a double-quoted string.
  const char* forms[] = {
      "kMDItemFSSize >= 0",
      "kMDItemFSSize >= 104857600",
      "kMDItemFSSize >= -1",
      "kMDItemContentType == 'com.apple.disk-image-udif'",
      "kMDItemContentType == 'com.apple.application-bundle'",
      "(kMDItemContentTypeTree == 'public.directory' && kMDItemContentTypeTree != 'public.folder') && "
      "kMDItemFSSize >= 1",
      "  kMDItemFSSize>=5&&kMDItemPath == \"/a b\"  ",
  };
  for (const char* form : forms) EXPECT_TRUE(MetadataPredicate::parse(form).has_value()) << form;
}

TEST(MetadataPredicate, RejectsEverythingElse) {
  const char* rejected[] = {
      "",
      "kMDItemFSSize",
      "kMDItemFSSize >=",
      "kMDItemFSSize = 1",
      "kMDItemFSSize >= 1 || kMDItemFSSize < 0",   // no disjunction
      "kMDItemFSSize >= '1'",                      // sizes compare with integers
      "kMDItemFSSize >= 1.5",
      "kMDItemFSSize >= 1k",
      "kMDItemFSSize >= 99999999999999999999",     // beyond 64 bits
      "kMDItemContentType >= 'public.data'",       // texts compare for equality only
      "kMDItemContentType == public.data",
      "kMDItemContentType == 'public.data",
      "kMDItemContentType == 'public.*'",          // no wildcards
      "kMDItemContentType == 'public.data'cd",     // no modifiers
      "kMDItemDisplayName == 'x'",                 // unknown attribute
      "(kMDItemFSSize >= 1",
      "kMDItemFSSize >= 1)",
      "()",
      "kMDItemFSSize >= 1 &&",
      "kMDItemFSSize >= 1 kMDItemFSSize >= 2",
  };
  for (const char* text : rejected) EXPECT_FALSE(MetadataPredicate::parse(text).has_value()) << text;
  // Deep nesting is refused rather than recursed into without bound.
  std::string deep = std::string(10000, '(') + "kMDItemFSSize >= 1" + std::string(10000, ')');
  EXPECT_FALSE(MetadataPredicate::parse(deep).has_value());
}

TEST(MetadataPredicate, EvaluatesComparisonsOnValues) {
  // The third and fourth values both take `size`, the fifth is absent, and the type comes from the
  // .mov extension.
  auto file = [](std::optional<std::int64_t> size) {
    MetadataValues v{"/home/u", "movie.mov", size, size, std::nullopt, contentTypeOfFile("movie.mov")};
    return v;
  };
  struct Case {
    const char* predicate;
    MetadataValues values;
    bool expected;
  };
  // A plain folder has no sizes and takes the ordinary folder type.
  MetadataValues folder{"/home/u", "Documents", std::nullopt, std::nullopt, std::nullopt,
                        contentTypeOfDirectory("Documents")};
  // The 12 in the fifth slot is what the kMDItemFSNodeCount >= 12 case below relies on.
  MetadataValues app{"/home/u", "Editor.app", 5000, 8192, 12, contentTypeOfDirectory("Editor.app")};
  // Matches a directory type that is not a folder and has a positive size.
  const char* packages =
      "(kMDItemContentTypeTree == 'public.directory' && kMDItemContentTypeTree != 'public.folder') && "
      "kMDItemFSSize >= 1";
  // For packages, app passes all three parts. folder fails because its type is public.folder, and
  // file(100) fails because its tree lacks public.directory.
  Case cases[] = {
      {"kMDItemFSSize >= 100", file(100), true},
      {"kMDItemFSSize >= 100", file(99), false},
      {"kMDItemFSSize >= 0", file(std::nullopt), false},  // no size: never matches
      {"kMDItemFSSize < 100 && kMDItemFSSize > 10", file(50), true},
      {"kMDItemFSSize != 50", file(50), false},
      {packages, app, true},
      {packages, folder, false},
      {packages, file(100), false},
      {"kMDItemContentType == 'com.apple.quicktime-movie'", file(1), true},
      {"kMDItemContentTypeTree == 'public.movie'", file(1), true},
      {"kMDItemContentTypeTree != 'public.movie'", file(1), false},
      {"kMDItemPath == '/home/u/movie.mov'", file(1), true},
      {"kMDItemPath == '/home/u/movie.mo'", file(1), false},
      {"kMDItemPath == '/home/umovie.mov'", file(1), false},
      {"kMDItemFSName == 'movie.mov'", file(1), true},
      {"kMDItemFSNodeCount >= 12", app, true},
  };
  for (const auto& c : cases) {
    auto predicate = MetadataPredicate::parse(c.predicate);
    ASSERT_TRUE(predicate) << c.predicate;
    EXPECT_EQ(predicate->matches(c.values), c.expected) << c.predicate;
  }

  // Without sizes, only the other comparisons decide whether measuring is worth it.
  auto predicate = MetadataPredicate::parse(packages);
  // A copy of app with only its size removed.
  MetadataValues unmeasured = app;
  unmeasured.fsSize.reset();
  // The type tests still pass, so measuring could make it match; matches fails because a missing
  // size never satisfies a comparison.
  EXPECT_TRUE(predicate->mayMatchIgnoringSizes(unmeasured));
  EXPECT_FALSE(predicate->matches(unmeasured));
  // folder already fails its != 'public.folder' test, so no size could make it match.
  EXPECT_FALSE(predicate->mayMatchIgnoringSizes(folder));
}

TEST(ContentTypes, FilesByExtensionAndPackagesByFolderName) {
  // An upper-case extension still maps, so extensions compare without regard to case.
  auto dmg = contentTypeOfFile("Installer.DMG");
  EXPECT_EQ(dmg.identifier, "com.apple.disk-image-udif");
  EXPECT_TRUE(hasType(dmg, "public.disk-image"));
  // The broadest type sits last in the tree.
  EXPECT_EQ(dmg.tree->back(), "public.item");
  EXPECT_FALSE(dmg.isPackage);

  EXPECT_EQ(contentTypeOfFile("notes").identifier, "public.data");
  EXPECT_EQ(contentTypeOfFile(".dmg").identifier, "public.data");  // a hidden name, no extension
  // Only the last extension decides, so .gz wins over .tar.
  EXPECT_EQ(contentTypeOfFile("archive.tar.gz").identifier, "org.gnu.gnu-zip-archive");

  // Package extensions, including a name with a space, give a directory type that is never
  // public.folder.
  for (const char* name : {"Editor.app", "Plug.bundle", "Kit.framework", "Photos Library.photoslibrary"}) {
    auto type = contentTypeOfDirectory(name);
    EXPECT_TRUE(type.isPackage) << name;
    EXPECT_TRUE(isPackageDirectoryName(name)) << name;
    EXPECT_TRUE(hasType(type, "public.directory")) << name;
    EXPECT_FALSE(hasType(type, "public.folder")) << name;
  }
  // Folder extensions also compare without regard to case.
  EXPECT_EQ(contentTypeOfDirectory("Editor.APP").identifier, "com.apple.application-bundle");

  // A hidden name, an empty extension and a file-style extension all leave a folder as an ordinary
  // public.folder.
  for (const char* name : {"Documents", ".app", "photos.", "movie.mov"}) {
    auto type = contentTypeOfDirectory(name);
    EXPECT_FALSE(type.isPackage) << name;
    EXPECT_FALSE(isPackageDirectoryName(name)) << name;
    EXPECT_EQ(type.identifier, "public.folder") << name;
    EXPECT_TRUE(hasType(type, "public.directory")) << name;
  }
}
