/*
 * Tests the process-wide analytics sink, which analytics() returns and setAnalytics replaces, the
 * exact JSON line JSONLinesAnalytics::line builds for an event and its parameters, and the file
 * sink's appending when reports come from several threads at once. The shared sink is global
 * state, so the first test puts it back with setAnalytics(nullptr) before it ends.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/foundation/analytics.h"
#include "tests/support/temp_dir.h"

namespace tw {
namespace {

// Passing nullptr never leaves the sink empty: the checks after it show that a sink other than the
// one just set is installed again.
TEST(Analytics, TheDefaultSinkDiscardsAndNullRestoresIt) {
  ASSERT_NE(analytics(), nullptr);
  analytics()->report(65, {{"status", "ok"}});  // nothing to observe, nothing may break
  auto sink = std::make_shared<DiscardingAnalytics>();
  setAnalytics(sink);
  EXPECT_EQ(analytics(), sink);
  setAnalytics(nullptr);
  EXPECT_NE(analytics(), nullptr);
  EXPECT_NE(analytics(), sink);
}

TEST(Analytics, JSONLinesAreValidJSONWhateverTheText) {
  struct Case {
    std::map<std::string, std::string> parameters;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{{"status", "ok"}}, R"({"event":65,"parameters":{"status":"ok"}})"},
      {{{"info", "quote \" back \\ nl \n tab \t"}}, R"({"event":65,"parameters":{"info":"quote \" back \\ nl \n tab \t"}})"},
      {{{"path", "caf\xc3\xa9 \x01"}}, "{\"event\":65,\"parameters\":{\"path\":\"caf\xc3\xa9 \\u0001\"}}"},
      // Bytes that are not UTF-8 show U+FFFD, never another character: a lone 0xFF (not
      // "\u00ff", which reads as a letter), a cut sequence, a surrogate, an overlong form.
      {{{"path", "bad \xff\xc3"}}, "{\"event\":65,\"parameters\":{\"path\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD\"}}"},
      {{{"path", "s\xed\xa0\x80"}}, "{\"event\":65,\"parameters\":{\"path\":\"s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}}"},
      {{{"path", "o\xc0\xaf"}}, "{\"event\":65,\"parameters\":{\"path\":\"o\xEF\xBF\xBD\xEF\xBF\xBD\"}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(JSONLinesAnalytics::line(65, &c.parameters), c.line);
  // With no parameter map the parameters key is left out entirely.
  EXPECT_EQ(JSONLinesAnalytics::line(90, nullptr), R"({"event":90})");
}

TEST(Analytics, TheFileSinkAppendsOneWholeLinePerEventFromAnyThread) {
  test::TempDir dir;
  std::string path = dir / "events.jsonl";
  JSONLinesAnalytics sink(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads of 50 reports each give 200 lines; a torn or interleaved write would show as a
    // line unlike the expected text or as a wrong count.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) sink.report(111, {{"info", "helper exit or crashed"}});
    });
  }
  for (auto& t : threads) t.join();
  sink.report(49);
  std::ifstream in(path);
  std::string line, last;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    last = line;
    if (count <= 200) {
      EXPECT_EQ(line, R"({"event":111,"parameters":{"info":"helper exit or crashed"}})");
    }
  }
  // 200 lines from the threads plus the single report of event 49, which is last because it is
  // made after every join.
  EXPECT_EQ(count, 201);
  EXPECT_EQ(last, R"({"event":49})");
  // The parent folders do not exist, so the file cannot be opened; report must simply return.
  JSONLinesAnalytics unwritable(dir / "no/such/folder/events");
  unwritable.report(1);  // lost silently
}

}  // namespace
}  // namespace tw
