// The rule document as it comes out of decryption: decoded, parsed into rules, built
// into the matcher forests, checked by the lint command, and asked for extra info.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/rules/app_file_rule.h"
#include "core/rules/rule_lint.h"
#include "core/rules/rule_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tw::PatternRoots roots;
  roots.fileSystemRoot = "/";
  roots.home = "/home/ann";
  roots.library = "/home/ann/Library";
  roots.temporaryParent = "/tmp";

  tw::RuleManager manager(text, roots);
  tw::AppFileRule forest(manager, true);
  (void)manager.extraInfo("com.example.Editor");
  (void)tw::lintRuleDocument(text);
  return 0;
}
