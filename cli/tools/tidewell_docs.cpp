// tidewell_docs FOLDER: writes the manual page and the shell completions of tidewell
// into FOLDER (tidewell.1, tidewell.bash, _tidewell, tidewell.fish), from the same
// command line the tool builds. Run by the build; not installed.
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/command_line.h"
#include "cli/support/command_docs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tidewell_docs FOLDER\n");
    return 2;
  }
  CLI::App app{"", "tidewell"};
  tw::cli::Invocation invocation;
  tw::cli::setUpCommandLine(app, invocation);
  const std::string folder = argv[1];
  const std::pair<const char*, std::string> files[] = {
      {"tidewell.1", tw::cli::manualPage(app, tw::cli::kVersionText)},
      {"tidewell.bash", tw::cli::bashCompletion(app)},
      {"_tidewell", tw::cli::zshCompletion(app)},
      {"tidewell.fish", tw::cli::fishCompletion(app)},
  };
  for (const auto& [name, text] : files) {
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::fprintf(stderr, "tidewell_docs: cannot write %s/%s\n", folder.c_str(), name);
      return 1;
    }
  }
  return 0;
}
