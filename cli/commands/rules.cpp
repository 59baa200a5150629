// tidewell rules: tools for the rule document.
//   rules lint FILE   checks a plaintext rule document and reports every key or
//                     pattern the loader would drop, with its line and the reason.
//   rules info ID     what the shipped rules know about one bundle identifier.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/table.h"
#include "core/rules/app_file_rule.h"
#include "core/rules/rule_lint.h"
#include "core/rules/rule_manager.h"

namespace tw::cli {
namespace {

struct LintOptions {
  std::string file;
  bool json = false;
};

struct InfoOptions {
  CommonOptions common;
  std::string identifier;
};

const char* severityName(RuleLintIssue::Severity s) { return s == RuleLintIssue::Severity::error ? "error" : "warning"; }

int runLint(const LintOptions& options) {
  std::ifstream in(options.file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tidewell rules lint: cannot read %s\n", printableText(options.file).c_str());
    return kExitFailure;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto issues = lintRuleDocument(text);
  const auto errors = std::count_if(issues.begin(), issues.end(),
                                    [](const auto& i) { return i.severity == RuleLintIssue::Severity::error; });

  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& issue : issues) {
      list.push_back({{"line", issue.line}, {"column", issue.column}, {"severity", severityName(issue.severity)},
                      {"message", issue.message}});
    }
    std::printf("%s\n", list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else {
    // file:line:column: severity: message, the form editors jump to.
    for (const auto& issue : issues) {
      std::printf("%s:%d:%d: %s: %s\n", printableText(options.file).c_str(), issue.line, issue.column,
                  severityName(issue.severity), printableText(issue.message).c_str());
    }
    const auto warnings = static_cast<long>(issues.size()) - errors;
    if (issues.empty()) std::fprintf(stderr, "%s: no problems\n", printableText(options.file).c_str());
    else std::fprintf(stderr, "%ld error(s), %ld warning(s)\n", static_cast<long>(errors), warnings);
  }
  return errors > 0 ? kExitFailure : kExitOK;
}

int runInfo(const InfoOptions& options) {
  if (!applyCommonOptionsAndHome(options.common)) return kExitUsage;
  const auto& manager = RuleManager::shared();
  if (manager.rules().empty()) {
    std::fprintf(stderr, "tidewell rules: the rule document could not be loaded\n");
    return kExitFailure;
  }
  auto [ids, organization] = manager.extraInfo(options.identifier);
  std::vector<std::string> idTexts;
  for (const auto& id : ids) idTexts.push_back(id.origin());
  std::sort(idTexts.begin(), idTexts.end());
  const bool exact = manager.rule(RuleID::bundleID(CaseInsensitiveString(options.identifier))) != nullptr;
  const std::size_t nodes = AppFileRule::shared().matcherIDs(options.identifier).size();

  if (options.common.json) {
    nlohmann::ordered_json out = {{"id", options.identifier},
                          {"exactRule", exact},
                          {"ids", idTexts},
                          {"organization", organization ? nlohmann::ordered_json(organization->origin()) : nlohmann::ordered_json()},
                          {"matchers", nodes}};
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    return kExitOK;
  }
  Table table({{"FIELD"}, {"VALUE"}});
  table.addRow({"identifier", options.identifier});
  table.addRow({"own rule", exact ? "yes" : "no (family and base rules only)"});
  table.addRow({"organization", organization ? organization->origin() : "-"});
  for (std::size_t i = 0; i < idTexts.size(); ++i) table.addRow({i == 0 ? "related ids" : "", idTexts[i]});
  table.addRow({"matcher nodes", std::to_string(nodes)});
  table.print(stdout);
  return kExitOK;
}

}  // namespace

TW_CLI_COMMAND("rules", [](CLI::App& app, Invocation& invocation) {
  auto* rules = app.add_subcommand("rules", "Check rule documents and look up the shipped rules");
  rules->require_subcommand(1);

  auto lint = std::make_shared<LintOptions>();
  auto* lintCommand = rules->add_subcommand("lint", "Report invalid keys and patterns of a plaintext rule document");
  lintCommand->add_option("FILE", lint->file, "The YAML rule document")->required();
  lintCommand->add_flag("--json", lint->json, "Print the findings as JSON");
  lintCommand->callback([lint, &invocation] { invocation.exitCode = runLint(*lint); });

  auto info = std::make_shared<InfoOptions>();
  auto* infoCommand = rules->add_subcommand("info", "Show the related identifiers and organisation of a bundle identifier");
  infoCommand->add_option("ID", info->identifier, "A bundle identifier")->required();
  addCommonOptions(infoCommand, info->common);
  infoCommand->callback([info, &invocation] { invocation.exitCode = runInfo(*info); });
});

}  // namespace tw::cli
