/*
 * Maps file and folder names to content type identifiers and the chain of types each conforms to.
 * A name's last extension, lowered, is looked up in one of two tables (regular files or package
 * folders), and the resulting identifier is found in trees(), which expands the declaration graph
 * once into a chain per type. Lookups hand out views and pointers into function-local statics that
 * are built on first use and never changed afterwards, so a ContentType stays valid for the life
 * of the process. Names the tables do not know fall back to "public.data" for files and
 * "public.folder" for folders.
 */
#include "platform/content_types.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>

namespace tw::platform {
namespace {

// A type and the types it directly conforms to.
struct TypeDeclaration {
  // Views of string literals, so the table owns no text and the views never dangle.
  std::string_view identifier;
  // A type may have several parents ("public.svg-image" is both an image and XML); their order
  // here sets the breadth-first order of its chain.
  std::vector<std::string_view> parents;
};

// The conformance graph. Every chain ends in "public.item".
const std::vector<TypeDeclaration>& declarations() {
  // Built on the first call and never modified. A parent need not be declared before its children,
  // because trees() finds declarations by identifier, not by position.
  static const std::vector<TypeDeclaration> table = {
      {"public.item", {}},
      {"public.content", {"public.item"}},
      {"public.data", {"public.item"}},
      {"public.directory", {"public.item"}},
      {"public.folder", {"public.directory"}},
      {"com.apple.package", {"public.directory"}},
      {"com.apple.bundle", {"public.directory"}},
      {"public.composite-content", {"public.content"}},
      {"public.executable", {"public.item"}},
      {"public.archive", {"public.data"}},
      // Text and source code.
      {"public.text", {"public.data", "public.content"}},
      {"public.plain-text", {"public.text"}},
      {"public.log", {"public.plain-text"}},
      {"net.daringfireball.markdown", {"public.plain-text"}},
      {"public.delimited-values-text", {"public.text"}},
      {"public.comma-separated-values-text", {"public.delimited-values-text"}},
      {"public.json", {"public.text"}},
      {"public.xml", {"public.text"}},
      {"public.html", {"public.text"}},
      {"public.source-code", {"public.plain-text"}},
      {"public.c-source", {"public.source-code"}},
      {"public.c-header", {"public.source-code"}},
      {"public.c-plus-plus-source", {"public.source-code"}},
      {"public.swift-source", {"public.source-code"}},
      {"public.script", {"public.source-code"}},
      {"public.python-script", {"public.script"}},
      {"public.shell-script", {"public.script"}},
      {"com.adobe.pdf", {"public.data", "public.composite-content"}},
      // Images.
      {"public.image", {"public.data", "public.content"}},
      {"public.jpeg", {"public.image"}},
      {"public.png", {"public.image"}},
      {"public.heic", {"public.image"}},
      {"public.tiff", {"public.image"}},
      {"com.compuserve.gif", {"public.image"}},
      {"com.microsoft.bmp", {"public.image"}},
      {"public.svg-image", {"public.image", "public.xml"}},
      {"public.camera-raw-image", {"public.image"}},
      // Audio and video.
      {"public.audiovisual-content", {"public.data", "public.content"}},
      {"public.audio", {"public.audiovisual-content"}},
      {"public.mp3", {"public.audio"}},
      {"com.apple.m4a-audio", {"public.audio"}},
      {"com.microsoft.waveform-audio", {"public.audio"}},
      {"public.aiff-audio", {"public.audio"}},
      {"org.xiph.flac", {"public.audio"}},
      {"public.movie", {"public.audiovisual-content"}},
      {"public.mpeg-4", {"public.movie"}},
      {"com.apple.quicktime-movie", {"public.movie"}},
      {"com.apple.m4v-video", {"public.movie"}},
      {"public.avi", {"public.movie"}},
      {"public.mpeg", {"public.movie"}},
      {"org.matroska.mkv", {"public.movie"}},
      // Archives and disk images.
      {"public.zip-archive", {"public.archive"}},
      {"org.gnu.gnu-zip-archive", {"public.archive"}},
      {"public.tar-archive", {"public.archive"}},
      {"public.bzip2-archive", {"public.archive"}},
      {"org.tukaani.xz-archive", {"public.archive"}},
      {"org.7-zip.7-zip-archive", {"public.archive"}},
      {"com.rarlab.rar-archive", {"public.archive"}},
      {"com.apple.installer-package-archive", {"public.archive"}},
      {"public.disk-image", {"public.archive"}},
      {"com.apple.disk-image-udif", {"public.disk-image"}},
      {"com.apple.disk-image-sparse", {"public.disk-image"}},
      {"public.iso-image", {"public.disk-image"}},
      // Executables and libraries.
      {"public.object-code", {"public.data", "public.executable"}},
      {"public.unix-executable", {"public.data", "public.executable"}},
      {"com.apple.mach-o-dylib", {"public.unix-executable"}},
      // Packages and bundles (folders shown and handled as one item).
      {"com.apple.application", {"public.executable"}},
      {"com.apple.application-bundle", {"com.apple.application", "com.apple.bundle", "com.apple.package"}},
      {"com.apple.framework", {"com.apple.bundle"}},
      {"com.apple.plugin", {"com.apple.bundle", "com.apple.package"}},
      {"com.apple.kernel-extension", {"com.apple.bundle", "com.apple.package"}},
      {"com.apple.application-and-system-extension", {"com.apple.bundle", "com.apple.package"}},
      {"com.apple.xpc-service", {"com.apple.bundle", "com.apple.package"}},
      {"com.apple.systempreference.prefpane", {"com.apple.bundle", "com.apple.package"}},
      {"com.apple.quicklook-generator", {"com.apple.bundle", "com.apple.package"}},
      {"com.apple.metadata-importer", {"com.apple.bundle", "com.apple.package"}},
      {"com.apple.screen-saver", {"com.apple.bundle", "com.apple.package"}},
      {"com.apple.xcode.dsym", {"com.apple.bundle", "com.apple.package"}},
      {"com.apple.xcode.docset", {"com.apple.bundle", "com.apple.package"}},
      {"com.apple.applescript.script-bundle", {"com.apple.bundle", "com.apple.package"}},
      {"com.apple.photos.library", {"com.apple.package"}},
      {"com.apple.iphoto.library", {"com.apple.package"}},
      {"com.apple.aperture.library", {"com.apple.package"}},
      {"com.apple.music.library", {"com.apple.package"}},
      {"com.apple.imovie.library", {"com.apple.package"}},
      {"com.apple.finalcutpro.library", {"com.apple.package"}},
      {"com.apple.logic.project", {"com.apple.package"}},
      {"com.apple.garageband.project", {"com.apple.package"}},
      {"com.apple.disk-image-sparsebundle", {"com.apple.package", "public.disk-image"}},
      {"com.apple.rtfd", {"com.apple.package", "public.composite-content"}},
      {"com.apple.installer-package", {"com.apple.package"}},
      {"com.apple.installer-meta-package", {"com.apple.package"}},
      {"com.apple.xcode.project", {"com.apple.package"}},
      {"com.apple.xcode.workspace", {"com.apple.package"}},
      {"com.apple.xcode.archive", {"com.apple.package"}},
      {"com.apple.dt.playground", {"com.apple.package"}},
      {"com.apple.iwork.keynote.key", {"com.apple.package", "public.composite-content"}},
      {"com.apple.iwork.pages.pages", {"com.apple.package", "public.composite-content"}},
      {"com.apple.iwork.numbers.numbers", {"com.apple.package", "public.composite-content"}},
  };
  return table;
}

// Extension (lower case) → type of a regular file.
const std::unordered_map<std::string_view, std::string_view>& fileExtensions() {
  // Keys must be lower case, since lookups go through lowerExtension. "pkg" is also a key of
  // packageExtensions(). The caller's choice of file or folder picks the table, so a .pkg file is
  // an installer archive and a .pkg folder an installer package.
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"txt", "public.plain-text"}, {"text", "public.plain-text"}, {"log", "public.log"},
      {"md", "net.daringfireball.markdown"}, {"markdown", "net.daringfireball.markdown"},
      {"csv", "public.comma-separated-values-text"}, {"json", "public.json"},
      {"xml", "public.xml"}, {"plist", "public.xml"}, {"html", "public.html"}, {"htm", "public.html"},
      {"c", "public.c-source"}, {"h", "public.c-header"}, {"cpp", "public.c-plus-plus-source"},
      {"cc", "public.c-plus-plus-source"}, {"cxx", "public.c-plus-plus-source"},
      {"swift", "public.swift-source"}, {"py", "public.python-script"}, {"sh", "public.shell-script"},
      {"pdf", "com.adobe.pdf"},
      {"jpg", "public.jpeg"}, {"jpeg", "public.jpeg"}, {"png", "public.png"}, {"heic", "public.heic"},
      {"tif", "public.tiff"}, {"tiff", "public.tiff"}, {"gif", "com.compuserve.gif"},
      {"bmp", "com.microsoft.bmp"}, {"svg", "public.svg-image"}, {"cr2", "public.camera-raw-image"},
      {"nef", "public.camera-raw-image"}, {"dng", "public.camera-raw-image"},
      {"mp3", "public.mp3"}, {"m4a", "com.apple.m4a-audio"}, {"wav", "com.microsoft.waveform-audio"},
      {"aif", "public.aiff-audio"}, {"aiff", "public.aiff-audio"}, {"flac", "org.xiph.flac"},
      {"mp4", "public.mpeg-4"}, {"mov", "com.apple.quicktime-movie"}, {"m4v", "com.apple.m4v-video"},
      {"avi", "public.avi"}, {"mpg", "public.mpeg"}, {"mpeg", "public.mpeg"}, {"mkv", "org.matroska.mkv"},
      {"zip", "public.zip-archive"}, {"gz", "org.gnu.gnu-zip-archive"}, {"tgz", "org.gnu.gnu-zip-archive"},
      {"tar", "public.tar-archive"}, {"bz2", "public.bzip2-archive"}, {"xz", "org.tukaani.xz-archive"},
      {"7z", "org.7-zip.7-zip-archive"}, {"rar", "com.rarlab.rar-archive"},
      {"pkg", "com.apple.installer-package-archive"},
      {"dmg", "com.apple.disk-image-udif"}, {"sparseimage", "com.apple.disk-image-sparse"},
      {"iso", "public.iso-image"},
      {"o", "public.object-code"}, {"dylib", "com.apple.mach-o-dylib"},
  };
  return table;
}

// Extension (lower case) → type of a package folder.
const std::unordered_map<std::string_view, std::string_view>& packageExtensions() {
  // Only consulted for folders. Every key here makes contentTypeOfDirectory report a package, and
  // isPackageDirectoryName() is just membership in this table.
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"app", "com.apple.application-bundle"}, {"bundle", "com.apple.bundle"},
      {"framework", "com.apple.framework"}, {"plugin", "com.apple.plugin"},
      {"kext", "com.apple.kernel-extension"}, {"appex", "com.apple.application-and-system-extension"},
      {"xpc", "com.apple.xpc-service"}, {"prefpane", "com.apple.systempreference.prefpane"},
      {"qlgenerator", "com.apple.quicklook-generator"}, {"mdimporter", "com.apple.metadata-importer"},
      {"saver", "com.apple.screen-saver"}, {"dsym", "com.apple.xcode.dsym"},
      {"docset", "com.apple.xcode.docset"}, {"scptd", "com.apple.applescript.script-bundle"},
      {"photoslibrary", "com.apple.photos.library"}, {"photolibrary", "com.apple.iphoto.library"},
      {"aplibrary", "com.apple.aperture.library"}, {"musiclibrary", "com.apple.music.library"},
      {"imovielibrary", "com.apple.imovie.library"}, {"fcpbundle", "com.apple.finalcutpro.library"},
      {"logicx", "com.apple.logic.project"}, {"band", "com.apple.garageband.project"},
      {"sparsebundle", "com.apple.disk-image-sparsebundle"}, {"rtfd", "com.apple.rtfd"},
      {"pkg", "com.apple.installer-package"}, {"mpkg", "com.apple.installer-meta-package"},
      {"xcodeproj", "com.apple.xcode.project"}, {"xcworkspace", "com.apple.xcode.workspace"},
      {"xcarchive", "com.apple.xcode.archive"}, {"playground", "com.apple.dt.playground"},
      {"key", "com.apple.iwork.keynote.key"}, {"pages", "com.apple.iwork.pages.pages"},
      {"numbers", "com.apple.iwork.numbers.numbers"},
  };
  return table;
}

// Each type's conformance chain, built once from the declarations: the type, then its
// ancestors breadth first without repeats, "public.item" last.
const std::unordered_map<std::string_view, std::vector<std::string_view>>& trees() {
  // An immediately invoked lambda inside a function-local static, so the expansion runs once, on
  // first use, and later calls share the result.
  static const auto table = [] {
    // Pointers into the declarations() vector; they stay valid because that vector is static and
    // never resized.
    std::unordered_map<std::string_view, const TypeDeclaration*> byId;
    for (const auto& d : declarations()) byId.emplace(d.identifier, &d);
    std::unordered_map<std::string_view, std::vector<std::string_view>> result;
    for (const auto& d : declarations()) {
      // The chain doubles as the breadth-first work list: index i walks it while parents are
      // appended behind it. For "public.svg-image": image and xml are added; image adds data and
      // content; xml adds text; text's parents are already present. The result is svg-image,
      // image, xml, data, content, text, then public.item.
      std::vector<std::string_view> chain{d.identifier};
      for (std::size_t i = 0; i < chain.size(); ++i) {
        auto it = byId.find(chain[i]);
        // A parent without a declaration of its own stays in the chain but adds no ancestors.
        if (it == byId.end()) continue;
        for (auto parent : it->second->parents) {
          // "public.item" is held back here and appended once after the walk, so it is always
          // last. The find keeps a type reached through two parents from appearing twice.
          if (parent != "public.item" && std::find(chain.begin(), chain.end(), parent) == chain.end()) {
            chain.push_back(parent);
          }
        }
      }
      // "public.item" itself gets the one-element chain ["public.item"].
      if (d.identifier != "public.item") chain.push_back("public.item");
      // emplace does not overwrite, so an identifier declared twice would keep its first
      // declaration's chain.
      result.emplace(d.identifier, std::move(chain));
    }
    return result;
  }();
  return table;
}

// The lower-cased extension of a name: the text after its last dot, none when the
// only dot leads the name (".profile") or the name ends with a dot.
std::string lowerExtension(std::string_view name) {
  // Only the last extension counts: "backup.tar.gz" gives "gz" and "Photo.JPG" gives "jpg".
  // "Makefile", ".profile" and "notes." all give the empty string, which no table has as a key, so
  // they fall back to the default type.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string ext(name.substr(dot + 1));
  // std::tolower requires the cast to unsigned char for bytes with the high bit set, as in UTF-8
  // names.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The identifier must be declared: the lookup result is dereferenced without an end check. The
// returned view and pointer refer to the static map's own key and value, not to the argument.
ContentType typeNamed(std::string_view identifier, bool isPackage) {
  const auto& all = trees();
  auto it = all.find(identifier);
  // isPackage comes from the caller, not from the type, so the same chains serve both files and
  // folders.
  return ContentType{it->first, &it->second, isPackage};
}

}  // namespace

// Matched by extension with letter case ignored. An unknown or missing extension gives
// "public.data", never a package.
ContentType contentTypeOfFile(std::string_view name) {
  const auto& table = fileExtensions();
  auto it = table.find(lowerExtension(name));
  return typeNamed(it == table.end() ? std::string_view("public.data") : it->second, false);
}

// isPackage is true only for a package extension. For example, "Tool.app" gives
// "com.apple.application-bundle" as a package, while "Photos" and "src.v2" give a plain
// "public.folder".
ContentType contentTypeOfDirectory(std::string_view name) {
  const auto& table = packageExtensions();
  auto it = table.find(lowerExtension(name));
  if (it == table.end()) return typeNamed("public.folder", false);
  return typeNamed(it->second, true);
}

// Tests the name only, not whether it is a folder. The dot checks repeat lowerExtension's, so
// ".app" is not a package while "Talk.KEY" is, because "key" matches after lowering.
bool isPackageDirectoryName(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return packageExtensions().count(lowerExtension(name)) != 0;
}

}  // namespace tw::platform
