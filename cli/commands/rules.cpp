// tidewell rules: tools for the rule document.
//   rules lint FILE   checks a plaintext rule document and reports every key or
//                     pattern the loader would drop, with its line and the reason.
//   rules info ID     what the shipped rules know about one bundle identifier.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/json_output.h"
#include "cli/support/output.h"
#include "cli/support/table.h"
#include "core/rules/app_file_rule.h"
#include "core/rules/rule_lint.h"
#include "core/rules/rule_manager.h"

namespace tw::cli {
namespace {

// Filled in by the lint subcommand's options in the registration below; `file` is the one required
// argument and `json` switches the findings to one JSON array.
struct LintOptions {
  std::string file;
  bool json = false;
};

// Filled in by the info subcommand's options. `common` also carries the JSON switch that runInfo
// reads as `options.common.json`.
struct InfoOptions {
  CommonOptions common;
  std::string identifier;
};

// The document's text; none, after saying why, when FILE is not a readable file.
std::optional<std::string> readDocument(const std::string& file) {
  // Each failure is reported once, here, so callers only check for an empty result. The lambda's
  // std::nullopt becomes an empty optional at each return.
  auto fail = [&](const std::string& why) {
    printError("rules lint", "cannot read " + printableText(file) + ": " + why);
    return std::nullopt;
  };
  struct stat st {};
  // stat follows links, so a link to a readable file is accepted. The folder test below reads the
  // target's mode.
  if (::stat(file.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail("it is a folder, not a rule document");
  // A folder is refused before open, since opening one read-only would succeed and the reads would
  // only fail later.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::string text;
  char buffer[65536];
  // Reads to end of file in 64 KiB pieces. An empty file gives an empty string, not a failure, and
  // the linter gets that empty text.
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is retried rather than reported.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // errno is saved before close, which may overwrite it, so the message names the read's
      // error.
      int error = errno;
      ::close(fd);
      return fail(std::strerror(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Any severity other than error is named "warning". This also decides how the summary splits the
// count.
const char* severityName(RuleLintIssue::Severity s) { return s == RuleLintIssue::Severity::error ? "error" : "warning"; }

int runLint(const LintOptions& options) {
  auto text = readDocument(options.file);
  if (!text) return kExitFailure;
  auto issues = lintRuleDocument(*text);
  // Only errors decide the exit status at the end; a document with warnings alone exits OK.
  const auto errors = std::count_if(issues.begin(), issues.end(),
                                    [](const auto& i) { return i.severity == RuleLintIssue::Severity::error; });

  // In JSON mode no summary is printed. An empty document with no issues prints an empty array.
  if (options.json) {
    Json list = Json::array();
    for (const auto& issue : issues) {
      list.push_back({{"line", issue.line}, {"column", issue.column}, {"severity", severityName(issue.severity)},
                      {"message", issue.message}});
    }
    // A failed write stops the command with failure, even when the document had no errors.
    if (!printJSON(list)) return kExitFailure;
  } else {
    // file:line:column: severity: message, the form editors jump to.
    for (const auto& issue : issues) {
      std::string line = printableText(options.file) + ":" + std::to_string(issue.line) + ":" +
                         std::to_string(issue.column) + ": " + severityName(issue.severity) + ": " +
                         printableText(issue.message);
      if (!writeLine(line)) return kExitFailure;
    }
    // Warnings are what is left after the errors. For example, 5 issues with 2 errors gives "2
    // error(s), 3 warning(s)".
    const auto warnings = static_cast<long>(issues.size()) - errors;
    if (issues.empty()) printError("rules lint", printableText(options.file) + ": no problems");
    else printError("rules lint", std::to_string(errors) + " error(s), " + std::to_string(warnings) + " warning(s)");
  }
  // Errors decide the status in both the JSON and the text paths.
  return errors > 0 ? kExitFailure : kExitOK;
}

int runInfo(const InfoOptions& options) {
  // Must run before RuleManager::shared is first used, since it applies the home and root options
  // the rules are loaded against.
  if (!applyCommonOptionsAndHome(options.common)) return kExitFailure;
  const auto& manager = RuleManager::shared();
  // An empty rule set is taken to mean the document did not load, rather than reporting an
  // identifier that nothing knows.
  if (manager.rules().empty()) {
    printError("rules info", "the rule document could not be loaded");
    return kExitFailure;
  }
  auto [ids, organization] = manager.extraInfo(options.identifier);
  std::vector<std::string> idTexts;
  for (const auto& id : ids) idTexts.push_back(id.origin());
  // Sorted by their text so the table and the JSON list come out in the same order on every run.
  std::sort(idTexts.begin(), idTexts.end());
  // True only when a rule is keyed by this bundle identifier itself. Otherwise the identifier is
  // covered only by the related rules, as the table row says.
  const bool exact = manager.rule(RuleID::bundleID(CaseInsensitiveString(options.identifier))) != nullptr;
  const std::size_t nodes = AppFileRule::shared().matcherIDs(options.identifier).size();

  if (options.common.json) {
    Json out = {{"id", options.identifier},
                {"exactRule", exact},
                {"ids", idTexts},
                {"organization", organization ? Json(organization->origin()) : Json()},
                {"matchers", nodes}};
    return printJSON(out) ? kExitOK : kExitFailure;
  }
  Table table({{"FIELD"}, {"VALUE"}});
  table.addRow({"identifier", options.identifier});
  table.addRow({"own rule", exact ? "yes" : "no (family and base rules only)"});
  table.addRow({"organization", organization ? organization->origin() : "-"});
  // The label is written on the first row only, so the ids read as one block. With no ids, no row
  // is added.
  for (std::size_t i = 0; i < idTexts.size(); ++i) table.addRow({i == 0 ? "related ids" : "", idTexts[i]});
  table.addRow({"matcher nodes", std::to_string(nodes)});
  return writeOut(table.render()) ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("rules", [](CLI::App& app, Invocation& invocation) {
  auto* rules = app.add_subcommand("rules", "Check rule documents and look up the shipped rules");
  // Exactly one of lint or info must follow "rules".
  rules->require_subcommand(1);
  addExamples(rules, {"tidewell rules lint rules.yaml", "tidewell rules info com.example.editor"});

  // Each options struct lives in a shared_ptr captured by its callback, so it outlives this
  // registration lambda. The parser writes into its fields.
  auto lint = std::make_shared<LintOptions>();
  auto* lintCommand = rules->add_subcommand("lint", "Report invalid keys and patterns of a plaintext rule document");
  lintCommand->add_option("FILE", lint->file, "The YAML rule document")->required()->type_name("FILE");
  lintCommand->add_flag("--json", lint->json, "Print the findings as JSON");
  addExamples(lintCommand, {"tidewell rules lint rules.yaml"});
  lintCommand->callback([lint, &invocation] { invocation.exitCode = runLint(*lint); });

  auto info = std::make_shared<InfoOptions>();
  auto* infoCommand = rules->add_subcommand("info", "Show the related identifiers and organisation of a bundle identifier");
  infoCommand->add_option("ID", info->identifier, "A bundle identifier")->required()->type_name("ID");
  addCommonOptions(infoCommand, info->common);
  addExamples(infoCommand, {"tidewell rules info com.example.editor"});
  infoCommand->callback([info, &invocation] { invocation.exitCode = runInfo(*info); });
});

}  // namespace tw::cli
