/*
 * Builds the options the subcommands share and the registry main() reads. The add functions attach
 * options to a CLI11 subcommand with their transforms and validators. After parsing,
 * applyCommonOptions checks the folders and passes them to platform::Locations. resolveUnderRoot
 * and exclusionURLs map user paths into the --root volume. CommandRegistry keeps its list in a
 * function-local static, so static registrars in other files can add to it whatever their
 * initialization order.
 */
#include "cli/support/command.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/support/home_folder.h"
#include "cli/support/output.h"
#include "cli/support/table.h"
#include "platform/locations.h"

namespace tw::cli {

namespace {

// --root and --home are absolute from the moment they are parsed, their links
// resolved: a relative folder would make every path found relative (refused by the
// removal, never matched by an exclusion), and a link on the way would make every
// path found name it (refused by the removal, which follows no link).
std::string asResolvedFolder(const std::string& value) { return resolveAllLinks(value); }

}  // namespace

// The same --root transform as addCommonOptions; only the help text differs.
void addRootOption(CLI::App* command, CommonOptions& options) {
  command->add_option("--root", options.root, "Read absolute paths inside the prepared volume at DIR instead of /")
      ->type_name("DIR")
      ->transform(asResolvedFolder);
}

void addCommonOptions(CLI::App* command, CommonOptions& options, bool withJson) {
  command->add_option("--root", options.root, "Use a prepared volume at DIR instead of /")
      ->type_name("DIR")
      ->transform(asResolvedFolder);
  command
      ->add_option("--home", options.home,
                   "The user's home folder (default: $HOME; with --root, the only folder in ROOT/Users, else ROOT)")
      ->type_name("DIR")
      ->transform(asResolvedFolder);
  if (withJson) command->add_flag("--json", options.json, "Print JSON for scripts");
}

std::string resolveUnderRoot(const std::string& path, const std::string& root) {
  // Without a root, or for a relative path, only folder links are resolved. With root "/mnt/vol",
  // "/Users/a" becomes the resolved absolute form of "/mnt/vol//Users/a".
  if (root.empty() || path.empty() || path.front() != '/') return resolveFolderLinks(path);
  return resolveFolderLinks(absolutePath(absolutePath(root) + "/" + path));
}

std::vector<platform::URL> exclusionURLs(const std::vector<std::string>& paths, const std::string& root) {
  std::vector<platform::URL> urls;
  for (const auto& path : paths) {
    const std::string resolved = resolveUnderRoot(path, root);
    // Made absolute but with no links resolved, so it differs from `resolved` exactly when a
    // folder link lies on the way.
    const std::string asTyped =
        root.empty() || path.empty() || path.front() != '/' ? absolutePath(path) : absolutePath(root + "/" + path);
    urls.push_back(platform::URL::fileURL(resolved));
    // Added only when distinct, so the list holds no duplicate of the resolved form.
    if (asTyped != resolved) urls.push_back(platform::URL::fileURL(asTyped));
    // A path that already lies inside the root, as --json prints them, is left out as it
    // stands too: excluding more is the safe reading of an ambiguous exclusion.
    if (!root.empty() && !path.empty() && path.front() == '/') {
      const std::string given = resolveFolderLinks(path);
      const std::string inside = resolveFolderLinks(absolutePath(root));
      // The '/' check requires a true descendant: with root "/mnt/vol", "/mnt/volume/x" shares the
      // prefix but is not inside. It is added only when it differs from both forms already pushed.
      if (given.size() > inside.size() && given.compare(0, inside.size(), inside) == 0 && given[inside.size()] == '/' &&
          given != resolved && given != asTyped) {
        urls.push_back(platform::URL::fileURL(given));
      }
    }
  }
  return urls;
}

CLI::Option* addRepeatableOption(CLI::App* command, const std::string& name, std::vector<std::string>& values,
                                 const std::string& description, const std::string& placeholder) {
  // allow_extra_args(false) makes each occurrence take exactly one value, so later operands are
  // never read as more values.
  return command->add_option(name, values, description)->allow_extra_args(false)->type_name(placeholder);
}

CLI::Option* addCountOption(CLI::App* command, const std::string& name, int& value, int minimum,
                            const std::string& description) {
  CLI::Validator isCount(
      [minimum](std::string& text) -> std::string {
        int parsed = 0;
        // from_chars accepts no leading '+' or whitespace and fails on overflow. The end check
        // rejects trailing text such as "3x". An empty message means the value is accepted.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error == std::errc() && end == text.data() + text.size() && parsed >= minimum) return {};
        return "a whole number of " + std::to_string(minimum) + " or more, not " + printableText(text);
      },
      "");
  return command->add_option(name, value, description)->type_name("N")->check(isCount);
}

CLI::Option* addSecondsOption(CLI::App* command, const std::string& name, double& value, double minimum,
                              const std::string& description) {
  CLI::Validator isSeconds(
      [minimum](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        // The errno check rejects out-of-range values. Requiring a digit first rejects signs,
        // leading spaces, ".5" and words like "inf" or "nan" that strtod would take. Empty text is
        // refused by the first condition.
        const double parsed = text.empty() ? 0 : std::strtod(text.c_str(), &end);
        if (!text.empty() && end == text.c_str() + text.size() && errno == 0 && std::isfinite(parsed) &&
            parsed >= minimum && std::isdigit(static_cast<unsigned char>(text.front()))) {
          return {};
        }
        char shown[32];
        // %g shows the minimum compactly: 0.5 as "0.5", 1 as "1".
        std::snprintf(shown, sizeof shown, "%g", minimum);
        return std::string("a number of seconds, ") + shown + " or more, not " + printableText(text);
      },
      "");
  return command->add_option(name, value, description)->type_name("SECONDS")->check(isSeconds);
}

void addExamples(CLI::App* command, const std::vector<std::string>& examples) {
  // This footer shape (a line starting "Example", then lines indented by two spaces) is what
  // examplesOf in the docs writer parses back.
  std::string text = examples.size() == 1 ? "\nExample:\n" : "\nExamples:\n";
  for (const auto& example : examples) text += "  " + example + "\n";
  command->footer(text);
}

static bool isDirectory(const std::string& path) {
  struct stat st{};
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool applyCommonOptions(const CommonOptions& options) {
  if (!options.root.empty()) {
    // The root is set before the home folder is checked, so a missing home after a valid root
    // returns false with the root already applied.
    if (!isDirectory(options.root)) {
      printError("", "no such folder: " + printableText(options.root));
      return false;
    }
    // Absolute, so every path the library builds under it is too, whatever folder the
    // command runs in.
    platform::Locations::setRoot(absolutePath(options.root));
  }
  if (!options.home.empty()) {
    if (!isDirectory(options.home)) {
      printError("", "no such folder: " + printableText(options.home));
      return false;
    }
    platform::Locations::setHome(absolutePath(options.home));
  }
  return true;
}

void CommandRegistry::add(std::string name, CommandSetup setup) {
  // The cast is needed because all() hands out a const reference to the one static list; add is
  // the only writer.
  auto& list = const_cast<std::vector<std::pair<std::string, CommandSetup>>&>(all());
  list.emplace_back(std::move(name), std::move(setup));
}

bool CommandRegistry::contains(const std::string& name) {
  for (const auto& entry : all()) {
    if (entry.first == name) return true;
  }
  return false;
}

const std::vector<std::pair<std::string, CommandSetup>>& CommandRegistry::all() {
  // Built on first use, so registrars running during static initialization in any file find it
  // constructed.
  static std::vector<std::pair<std::string, CommandSetup>> commands;
  return commands;
}

}  // namespace tw::cli
