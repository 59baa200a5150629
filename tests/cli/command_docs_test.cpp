// The manual page and the shell completions written from the command line: every
// command in them, well-formed, and working in the shells that are installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kDocs = TW_DOCS_DIR;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What `command` writes on standard output and standard error, and its status.
std::pair<int, std::string> capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, ""};
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool installed(const std::string& program) { return ::access(("/usr/bin/" + program).c_str(), X_OK) == 0; }

}  // namespace

TEST(CommandDocs, TheManualPageDescribesEveryCommandWithItsExamples) {
  const std::string page = readText(kDocs + "/tidewell.1");
  ASSERT_FALSE(page.empty());
  for (const char* command : {"tidewell apps files", "tidewell junk", "tidewell rm", "tidewell scan",
                              "tidewell startup disable", "tidewell usage", "tidewell helper install"}) {
    EXPECT_NE(page.find(".SS \"" + std::string(command) + "\""), std::string::npos) << command;
  }
  EXPECT_NE(page.find("tidewell usage ~"), std::string::npos);  // an example
  EXPECT_NE(page.find("\\fB\\-\\-dry\\-run\\fR"), std::string::npos);
  // groff reads it without a warning.
  auto [status, output] = capture("groff -man -Tutf8 -ww -z '" + kDocs + "/tidewell.1'");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "");
}

TEST(CommandDocs, BashCompletesCommandsSubcommandsAndOptions) {
  // The words bash offers for the command line `line` (its last word being completed).
  auto complete = [](const std::string& line) {
    return capture("LINE='" + line + "' bash -c 'source " + kDocs + "/tidewell.bash; read -ra COMP_WORDS <<< \"$LINE\"; "
                   "[[ $LINE == *\" \" ]] && COMP_WORDS+=(\"\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                   "_tidewell; printf \"%s\\n\" \"${COMPREPLY[@]}\"'");
  };
  auto [status, commands] = complete("tidewell us");
  EXPECT_EQ(status, 0) << commands;
  EXPECT_EQ(commands, "usage\n");
  EXPECT_EQ(complete("tidewell startup di").second, "disable\n");
  EXPECT_NE(complete("tidewell junk --o").second.find("--only"), std::string::npos);
  EXPECT_NE(complete("tidewell apps files --v").second.find("--verbose"), std::string::npos);
}

// Every word the completions hand their shell is in single quotes, conditions and
// option specifications included (no $ or backslash in them is expanded).
TEST(CommandDocs, CompletionWordsAreSingleQuoted) {
  EXPECT_NE(readText(kDocs + "/_tidewell").find("    '--json[Print JSON for scripts]'"), std::string::npos);
  EXPECT_NE(readText(kDocs + "/tidewell.fish")
                .find("complete -c tidewell -n '__fish_seen_subcommand_from startup; and not "
                      "__fish_seen_subcommand_from enable disable' -a 'enable'"),
            std::string::npos);
}

TEST(CommandDocs, ZshAndFishReadTheirCompletions) {
  if (installed("zsh")) {
    auto [status, output] = capture("zsh -n '" + kDocs + "/_tidewell'");
    EXPECT_EQ(status, 0) << output;
  }
  if (installed("fish")) {
    auto [status, output] = capture("fish --no-execute '" + kDocs + "/tidewell.fish'");
    EXPECT_EQ(status, 0) << output;
    // fish's own completion machinery offers the commands.
    auto [completeStatus, offered] =
        capture("fish --no-config -c \"source '" + kDocs + "/tidewell.fish'; complete -C 'tidewell us'\"");
    EXPECT_EQ(completeStatus, 0) << offered;
    EXPECT_NE(offered.find("usage"), std::string::npos) << offered;
  }
  if (!installed("zsh") && !installed("fish")) GTEST_SKIP() << "neither zsh nor fish is installed";
}
