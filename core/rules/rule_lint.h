// Checks a plaintext rule document the way the loader reads it and reports, with its
// line, every key or pattern the loader would drop or reject, and why.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct RuleLintIssue {
  enum class Severity { error, warning };
  int line = 0;    // 1-based; 0 when unknown
  int column = 0;  // 1-based; 0 when unknown
  Severity severity = Severity::error;
  std::string message;
};

// Errors: what the loader drops or what makes it reject the whole document. Warnings:
// what it accepts but is probably not meant (duplicate keys, unknown kind names).
std::vector<RuleLintIssue> lintRuleDocument(std::string_view text);

}  // namespace tw
