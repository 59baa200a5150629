// The rule engine's costs: parsing a rule document, compiling it into the matcher
// forest, and computing one application's matcher identifiers.
//
//   bench_rules_forest [--benchmark_filter=...]
//
// The synthetic document has the shape of the shipped one, scaled up: a base rule,
// the black and system rules, vendor families and 400 applications, 2,400+ patterns.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/rules/app_file_rule.h"
#include "core/rules/rule_manager.h"

namespace {

using tw::AppFileRule;
using tw::PatternRoots;
using tw::RuleManager;

// Fixed pattern roots, so the document is always parsed against the same folders, whichever
// machine runs the benchmark.
PatternRoots benchRoots() {
  PatternRoots roots;
  roots.fileSystemRoot = "/";
  roots.home = "/Users/bench";
  roots.library = "/Users/bench/Library";
  roots.temporaryParent = "/private/var/folders/xx/bench";
  return roots;
}

// The vendor number is i mod 60, so 60 vendors share the applications. For example, i = 61 gives
// "com.vendor1.app61".
std::string applicationID(int i) { return "com.vendor" + std::to_string(i % 60) + ".app" + std::to_string(i); }

// The document text, together with the number of pattern lines that add() wrote into it.
struct SyntheticDocument {
  std::string text;
  std::size_t patterns = 0;
};

// Each pattern is added as an indented, quoted list line and counted. The '*' rule gets 6
// patterns, '#' gets 1, each of the 60 vendors gets 1 and each application gets 6. For 400
// applications this gives 6 + 1 + 60 + 2400 = 2467 patterns.
SyntheticDocument makeDocument(int applications) {
  SyntheticDocument doc;
  auto add = [&](const std::string& pattern) {
    doc.text += "      - '" + pattern + "'\n";
    ++doc.patterns;
  };
  doc.text += "'*':\n  caches:\n    cache:\n";
  for (const char* p : {"Home/Library/Caches/**", "/Library/Caches/**", "Home/Library/HTTPStorages/**"}) add(p);
  doc.text += "  support:\n    container:\n";
  add("Home/Library/Containers/**");
  add("Home/Library/Group Containers/^[A-Z0-9]{10}\\.(?<id>.+)$");
  doc.text += "  library:\n    preference:\n";
  add("Home/Library/Preferences/^(?<id>.+)\\.plist$");
  doc.text += "'#':\n  caches:\n    cache:\n";
  add("Home/Library/Caches/^com\\.apple\\..*$");
  // Each vendor rule's key is quoted text containing the escaped identifier prefix. For example, v
  // = 3 gives the key '*com\.vendor3\..*' with the organization "Vendor 3".
  for (int v = 0; v < 60; ++v) {
    doc.text += "'*com\\.vendor" + std::to_string(v) + "\\..*':\n  organization: Vendor " + std::to_string(v) +
                "\n  support:\n    support:\n";
    add("Home/Library/Application Support/Vendor" + std::to_string(v));
  }
  for (int i = 0; i < applications; ++i) {
    const std::string id = applicationID(i);
    const std::string name = "App " + std::to_string(i);
    // Each application entry names a ".helper" identifier and has six patterns. For application
    // 61, the two cache patterns are "Home/Library/Caches/App 61" and
    // "Home/Library/Caches/Vendor1/App 61".
    doc.text += id + ":\n  ids: [" + id + ".helper]\n  organization: Vendor\n";
    doc.text += "  caches:\n    cache:\n";
    add("Home/Library/Caches/" + name);
    add("Home/Library/Caches/Vendor" + std::to_string(i % 60) + "/" + name);
    doc.text += "  logs:\n    log:\n";
    add("Home/Library/Logs/" + name);
    doc.text += "  support:\n    support:\n";
    add("Home/Library/Application Support/" + name);
    // A wildcard prefix with an optional " <digits>" suffix, so this one pattern matches several
    // folder names.
    add("Home/Library/Application Support/Vendor" + std::to_string(i % 60) + "/*" + name + "( [0-9]+)?");
    doc.text += "  loginItems:\n    loginItems:\n";
    add("/Library/LaunchDaemons/" + id + ".helper.plist");
  }
  return doc;
}

// Built once on first use and shared by every benchmark, so generating the document is never
// timed.
const SyntheticDocument& document() {
  static const SyntheticDocument doc = makeDocument(400);
  return doc;
}

// Only parsing is timed here. Passing rules().size() to DoNotOptimize keeps the parsed result in
// use.
void BM_ParseRuleDocument(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    RuleManager manager(doc.text, benchRoots());
    benchmark::DoNotOptimize(manager.rules().size());
  }
  // The pattern count comes from makeDocument, not from what the parser produced.
  state.counters["patterns"] = static_cast<double>(doc.patterns);
}
BENCHMARK(BM_ParseRuleDocument)->Unit(benchmark::kMillisecond);

void BM_BuildForest(benchmark::State& state) {
  // Parsed once, outside the loop, so only compiling the forest is measured.
  const RuleManager manager(document().text, benchRoots());
  for (auto _ : state) {
    AppFileRule forest(manager, true);
    benchmark::DoNotOptimize(forest.rules().size());
  }
  state.counters["patterns"] = static_cast<double>(document().patterns);
}
BENCHMARK(BM_BuildForest)->Unit(benchmark::kMillisecond);

// The goal: document loaded and forest built, together.
void BM_LoadAndBuildForest(benchmark::State& state) {
  // Parsing and compiling both run on every iteration, so this figure covers the whole load.
  for (auto _ : state) {
    RuleManager manager(document().text, benchRoots());
    AppFileRule forest(manager, true);
    benchmark::DoNotOptimize(forest.rules().size());
  }
  state.counters["patterns"] = static_cast<double>(document().patterns);
}
BENCHMARK(BM_LoadAndBuildForest)->Unit(benchmark::kMillisecond);

void BM_MatcherIDsFor500Identifiers(benchmark::State& state) {
  const RuleManager manager(document().text, benchRoots());
  const AppFileRule forest(manager, true);
  std::vector<std::string> ids;
  // The fixed seed gives the same list on every run. Every fifth entry (i % 5 == 4) is an unknown
  // identifier of a known vendor, which makes 100 of the 500. The other 400 are drawn from the 400
  // applications and may repeat.
  std::mt19937 random(7);
  for (int i = 0; i < 500; ++i) {
    // Mostly installed applications, some unknown identifiers of known vendors.
    ids.push_back(i % 5 == 4 ? "com.vendor" + std::to_string(random() % 60) + ".unknown" + std::to_string(i)
                             : applicationID(static_cast<int>(random() % 400)));
  }
  std::size_t total = 0;
  for (auto _ : state) {
    // total adds up across all iterations; passing it to DoNotOptimize keeps the lookups from
    // being removed.
    for (const auto& id : ids) total += forest.matcherIDs(id).size();
  }
  benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_MatcherIDsFor500Identifiers)->Unit(benchmark::kMillisecond);

// The shipped document, decrypted, parsed and compiled.
void BM_ShippedDocument(benchmark::State& state) {
  for (auto _ : state) {
    // Only building AppFileRule from the shared manager is inside the loop.
    AppFileRule forest(RuleManager::shared(), true);
    benchmark::DoNotOptimize(forest.rules().size());
  }
}
BENCHMARK(BM_ShippedDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
