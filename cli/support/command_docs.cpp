/*
 * Turns the built CLI11 command tree into a manual page and completion scripts for bash, zsh and
 * fish. describe walks an already built CLI::App once into CommandDoc values: options,
 * positionals, examples parsed back from the help footer, and subcommands. flatten lists them
 * depth first with tidewell itself first, and each generator writes its text from that list. The
 * outputs are shaped by the option groups, type names and footers each command set, so a hidden
 * option or an unusual placeholder shows up in all four.
 */
#include "cli/support/command_docs.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <sstream>

namespace tw::cli {
namespace {

struct OptionDoc {
  std::vector<std::string> names;  // "-y", "--yes"
  std::string placeholder;         // "SIZE"; empty for a flag
  std::string description;
  bool positional = false;
  // Its value names a file or folder: the shells offer file names.
  bool files() const { return placeholder == "PATH" || placeholder == "DIR" || placeholder == "FILE"; }
};

struct CommandDoc {
  std::vector<std::string> path;  // {"apps", "files"}; empty for tidewell itself
  std::string description;
  std::vector<OptionDoc> options;
  std::vector<OptionDoc> positionals;
  std::vector<std::string> examples;
  std::vector<CommandDoc> subcommands;

  // For the path {"apps", "files"} this gives "tidewell apps files".
  std::string name() const {
    std::string text = "tidewell";
    for (const auto& word : path) text += " " + word;
    return text;
  }
};

// The examples a command's help ends with: the indented lines after "Example(s):".
std::vector<std::string> examplesOf(const std::string& footer) {
  std::vector<std::string> examples;
  std::istringstream lines(footer);
  bool inExamples = false;
  for (std::string line; std::getline(lines, line);) {
    // Any line starting "Example" opens the section. After it, lines indented by two spaces become
    // examples with the indent removed, and lines before the header are ignored.
    if (line.rfind("Example", 0) == 0) inExamples = true;
    else if (inExamples && line.rfind("  ", 0) == 0) examples.push_back(line.substr(2));
  }
  return examples;
}

CommandDoc describe(const CLI::App& app, std::vector<std::string> path) {
  CommandDoc doc;
  doc.path = path;
  doc.description = app.get_description();
  doc.examples = examplesOf(app.get_footer());
  for (const CLI::Option* option : app.get_options()) {
    // Options whose group is empty are hidden from help and left out of every output.
    if (option->get_group().empty()) continue;  // hidden
    OptionDoc entry;
    entry.description = option->get_description();
    // Counted as positional only when it has neither a short nor a long name; an option with a
    // name that also takes a position stays among the named options.
    entry.positional = option->get_positional() && option->get_lnames().empty() && option->get_snames().empty();
    // A maximum type size of zero marks a flag, which keeps an empty placeholder.
    if (option->get_type_size_max() > 0) entry.placeholder = option->get_type_name();
    if (entry.positional) {
      entry.names = {option->get_name(true)};
      doc.positionals.push_back(std::move(entry));
      continue;
    }
    for (const auto& name : option->get_snames()) entry.names.push_back("-" + name);
    for (const auto& name : option->get_lnames()) entry.names.push_back("--" + name);
    doc.options.push_back(std::move(entry));
  }
  // The predicate accepts every subcommand, so all registered ones are described, not only those a
  // parse selected.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    auto subPath = path;
    subPath.push_back(sub->get_name());
    // Each child gets its own copy of the path, so sibling subcommands never share words.
    doc.subcommands.push_back(describe(*sub, subPath));
  }
  return doc;
}

// Every command, depth first, tidewell itself first.
void flatten(const CommandDoc& doc, std::vector<const CommandDoc*>& out) {
  out.push_back(&doc);
  for (const auto& sub : doc.subcommands) flatten(sub, out);
}

std::string join(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// ---------------------------------------------------------------------------------
// The manual page

// Text for roff: backslashes and hyphens escaped, no line starting with a control
// character.
std::string roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    // "\e" prints a backslash and "\-" prints a real minus, so options copied from the page work.
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // A leading '.' or '\'' would be read as a roff request; "\&" is a zero-width guard in front of
  // it.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string usageLine(const CommandDoc& doc) {
  std::string line = "\\fB" + roff(doc.name()) + "\\fR";
  if (!doc.options.empty()) line += " [\\fIOPTIONS\\fR]";
  if (!doc.subcommands.empty()) line += " \\fICOMMAND\\fR";
  // Every positional is shown as repeatable, followed by "...".
  for (const auto& positional : doc.positionals) line += " \\fI" + roff(positional.names.front()) + "\\fR...";
  return line;
}

void manOptions(std::ostringstream& out, const CommandDoc& doc) {
  for (const auto& positional : doc.positionals) {
    out << ".TP\n\\fI" << roff(positional.names.front()) << "\\fR\n" << roff(positional.description) << "\n";
  }
  for (const auto& option : doc.options) {
    out << ".TP\n";
    for (std::size_t i = 0; i < option.names.size(); ++i) out << (i ? ", " : "") << "\\fB" << roff(option.names[i]) << "\\fR";
    if (!option.placeholder.empty()) out << " \\fI" << roff(option.placeholder) << "\\fR";
    out << "\n" << roff(option.description) << "\n";
  }
}

void manExamples(std::ostringstream& out, const CommandDoc& doc) {
  if (doc.examples.empty()) return;
  // .nf and .fi keep each example on its own line, unfilled, inside the .RS/.RE indent.
  out << ".PP\n" << (doc.examples.size() == 1 ? "Example:" : "Examples:") << "\n.RS\n.nf\n";
  for (const auto& example : doc.examples) out << roff(example) << "\n";
  out << ".fi\n.RE\n";
}

// ---------------------------------------------------------------------------------
// The shells

// Text inside single quotes of a shell word. Called as cli::quoted: for a non-const
// std::string argument, argument-dependent lookup would otherwise pick std::quoted,
// whose double quotes are not this quoting and whose result refers to the argument.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // Each single quote closes the quote, adds an escaped quote and reopens, so "it's" becomes
  // 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A description for zsh's [...] and fish's -d: one line, no brackets or colons that
// the completion syntax would read.
std::string shortText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') break;
    // Stops at the first newline. Brackets become parentheses and colons become commas.
    out += c == '[' ? '(' : c == ']' ? ')' : c == ':' ? ',' : c;
  }
  return out;
}

// tidewell itself gets the empty key, which matches the bash script's starting value command=''.
std::string key(const CommandDoc& doc) { return join(doc.path, "/"); }

}  // namespace

std::string manualPage(const CLI::App& app, const std::string& version) {
  const CommandDoc top = describe(app, {});
  std::vector<const CommandDoc*> all;
  flatten(top, all);
  std::ostringstream out;
  out << ".\\\" The manual page of tidewell, written from its command line.\n";
  out << ".TH TIDEWELL 1 \"\" \"" << roff(version) << "\" \"User Commands\"\n";
  out << ".SH NAME\ntidewell \\- find what fills your disk, and remove it safely\n";
  out << ".SH SYNOPSIS\n" << usageLine(top) << "\n";
  std::string summary = top.description;
  // Drops a leading "tidewell: " (10 characters) and capitalizes the rest, so "tidewell: find
  // space" becomes "Find space".
  if (summary.rfind("tidewell: ", 0) == 0) summary.erase(0, 10);
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  out << ".SH DESCRIPTION\n" << roff(summary) << ".\n.PP\n"
      << "Sizes are the disk space files take (their allocated blocks, each file once), in powers of 1000; "
         "\\fB\\-\\-binary\\fR shows powers of 1024. A figure that leaves out folders it could not read is "
         "marked (incomplete), and the command then exits with 1. Commands that remove anything ask first, "
         "or need \\fB\\-\\-yes\\fR. \\fB\\-\\-json\\fR prints items as objects with path, size and type.\n";
  out << ".SH OPTIONS\n";
  manOptions(out, top);
  out << ".SH COMMANDS\n";
  for (const CommandDoc* doc : all) {
    // The top command's options appear under OPTIONS; every other command gets its own .SS
    // section.
    if (doc == &top) continue;
    out << ".SS \"" << roff(doc->name()) << "\"\n";
    out << usageLine(*doc) << "\n.PP\n" << roff(doc->description) << ".\n";
    manOptions(out, *doc);
    manExamples(out, *doc);
  }
  out << ".SH EXIT STATUS\n.TP\n0\nSuccess.\n.TP\n1\nA failure: something could not be read, measured, removed "
         "or written (a figure marked (incomplete) included).\n.TP\n2\nA usage error: an unknown command or "
         "option, or a value of the wrong form.\n";
  out << ".SH SEE ALSO\n.BR du (1),\n.BR rm (1),\n.BR ncdu (1)\n";
  return out.str();
}

std::string bashCompletion(const CLI::App& app) {
  const CommandDoc top = describe(app, {});
  std::vector<const CommandDoc*> all;
  flatten(top, all);
  std::ostringstream out;
  out << "# bash completion for tidewell, written from its command line.\n";
  out << "_tidewell() {\n";
  out << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
  out << "  local command='' word i\n";
  out << "  # The command so far: the words that name a command and its subcommands.\n";
  // The generated loop moves `command` forward only when "$command/$word" matches a known
  // parent/child pair. For "apps files", "/apps" sets apps and then "apps/files" sets apps/files,
  // while options and values in between match nothing and are skipped.
  out << "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  out << "    word=${COMP_WORDS[i]}\n";
  out << "    case \"$command/$word\" in\n";
  for (const CommandDoc* doc : all) {
    if (doc->path.empty()) continue;
    // A top-level command has an empty parent, so its pattern is "/apps".
    const std::string parent = join(std::vector<std::string>(doc->path.begin(), doc->path.end() - 1), "/");
    out << "      " << quoted(parent + "/" + doc->path.back()) << ") command=" << quoted(key(*doc)) << " ;;\n";
  }
  out << "    esac\n  done\n";
  out << "  local options='' commands='' fileOptions='' valueOptions='' files=''\n";
  out << "  case \"$command\" in\n";
  for (const CommandDoc* doc : all) {
    std::vector<std::string> options, fileOptions, valueOptions, commands;
    for (const auto& option : doc->options) {
      for (const auto& name : option.names) {
        options.push_back(name);
        if (option.files()) fileOptions.push_back(name);
        else if (!option.placeholder.empty()) valueOptions.push_back(name);
      }
    }
    for (const auto& sub : doc->subcommands) commands.push_back(sub.path.back());
    bool files = false;
    // File-name completion is on for a command if any of its positionals names files.
    for (const auto& positional : doc->positionals) files = files || positional.files();
    out << "    " << quoted(key(*doc)) << ")\n";
    out << "      options=" << quoted(join(options, " ")) << " commands=" << quoted(join(commands, " "))
        << " fileOptions=" << quoted(join(fileOptions, " ")) << " valueOptions=" << quoted(join(valueOptions, " "))
        << " files=" << (files ? "1" : "''") << " ;;\n";
  }
  out << "  esac\n";
  // Generated order of choices: after an option that takes a file, complete file names; after any
  // other option that takes a value, offer nothing; for a word starting with '-', offer options;
  // otherwise offer subcommands, plus file names when the positionals take files.
  out << "  if [[ \" $fileOptions \" == *\" $prev \"* ]]; then\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  [[ \" $valueOptions \" == *\" $prev \"* ]] && return\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
         "  [[ -n $files ]] && COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
         "}\n"
         "complete -o filenames -F _tidewell tidewell\n";
  return out.str();
}

std::string zshCompletion(const CLI::App& app) {
  const CommandDoc top = describe(app, {});
  std::vector<const CommandDoc*> all;
  flatten(top, all);
  // Path words are joined by underscores and hyphens become underscores, so "apps files" becomes
  // _tidewell_apps_files.
  auto functionName = [](const CommandDoc& doc) {
    std::string name = "_tidewell";
    for (const auto& word : doc.path) name += "_" + word;
    for (char& c : name) {
      if (c == '-') c = '_';
    }
    return name;
  };
  std::ostringstream out;
  out << "#compdef tidewell\n# zsh completion for tidewell, written from its command line.\n\n";
  // Written in the reverse of flatten's order, so _tidewell itself comes last, right before the
  // line that calls it.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const CommandDoc& doc = **it;
    out << functionName(doc) << "() {\n";
    out << "  local context state state_descr line\n  typeset -A opt_args\n";
    // -C lets the ->state actions below set $state, and -s lets single-letter options be combined.
    out << "  _arguments -C -s";
    for (const auto& option : doc.options) {
      for (const auto& name : option.names) {
        std::string zshOption = name + "[" + shortText(option.description) + "]";
        // A value-taking option becomes "name[description]:placeholder:action", where the action
        // is _files or empty (no completion).
        if (!option.placeholder.empty()) zshOption += ":" + shortText(option.placeholder) + ":" + (option.files() ? "_files" : "");
        out << " \\\n    " << cli::quoted(zshOption);
      }
    }
    for (const auto& positional : doc.positionals) {
      out << " \\\n    " << quoted("*:" + shortText(positional.names.front()) + ":" + (positional.files() ? "_files" : ""));
    }
    if (!doc.subcommands.empty()) {
      // The first operand completes as a subcommand. The '*::' form hands the rest to the argument
      // state with the words narrowed, so $words[1] is the subcommand.
      out << " \\\n    '1:command:->command' \\\n    '*::argument:->argument'";
    }
    out << "\n";
    if (!doc.subcommands.empty()) {
      out << "  case $state in\n    command)\n      local -a commands=(\n";
      for (const auto& sub : doc.subcommands) {
        out << "        " << quoted(sub.path.back() + ":" + shortText(sub.description)) << "\n";
      }
      out << "      )\n      _describe command commands ;;\n    argument)\n      case $words[1] in\n";
      // Each subcommand's remaining words go to its own function, written earlier in the file.
      for (const auto& sub : doc.subcommands) out << "        " << sub.path.back() << ") " << functionName(sub) << " ;;\n";
      out << "      esac ;;\n  esac\n";
    }
    out << "}\n\n";
  }
  out << "_tidewell \"$@\"\n";
  return out.str();
}

std::string fishCompletion(const CLI::App& app) {
  const CommandDoc top = describe(app, {});
  std::vector<const CommandDoc*> all;
  flatten(top, all);
  std::ostringstream out;
  out << "# fish completions for tidewell, written from its command line.\n";
  // -f turns off file completion by default; only the -F entries below turn it back on.
  out << "complete -c tidewell -f\n";
  // The condition under which a command's words apply: its path seen, none of its
  // subcommands yet.
  auto condition = [](const CommandDoc& doc) {
    std::string text;
    if (doc.path.empty()) {
      text = "__fish_use_subcommand";
    } else {
      // For "apps files" this gives "__fish_seen_subcommand_from apps; and
      // __fish_seen_subcommand_from files". tidewell itself uses __fish_use_subcommand, which
      // holds until any subcommand is typed.
      for (const auto& word : doc.path) text += (text.empty() ? "" : "; and ") + std::string("__fish_seen_subcommand_from ") + word;
    }
    // A command with subcommands stops offering its own words once one of them is seen. A leaf
    // command gets no such negation.
    if (!doc.path.empty() && !doc.subcommands.empty()) {
      std::vector<std::string> words;
      for (const auto& sub : doc.subcommands) words.push_back(sub.path.back());
      text += "; and not __fish_seen_subcommand_from " + join(words, " ");
    }
    return cli::quoted(text);
  };
  for (const CommandDoc* doc : all) {
    for (const auto& sub : doc->subcommands) {
      out << "complete -c tidewell -n " << condition(*doc) << " -a " << quoted(sub.path.back()) << " -d "
          << quoted(shortText(sub.description)) << "\n";
    }
    for (const auto& option : doc->options) {
      out << "complete -c tidewell -n " << condition(*doc);
      for (const auto& name : option.names) {
        // A name starting "--" becomes a long option. A two-character name becomes a short option,
        // and anything else becomes an old-style single-dash option.
        if (name.rfind("--", 0) == 0) out << " -l " << quoted(name.substr(2));
        else if (name.size() == 2) out << " -s " << quoted(name.substr(1));
        else out << " -o " << quoted(name.substr(1));
      }
      // -r makes the option require a value, and -F makes that value complete as a file name.
      if (!option.placeholder.empty()) out << (option.files() ? " -r -F" : " -r");
      out << " -d " << quoted(shortText(option.description)) << "\n";
    }
    for (const auto& positional : doc->positionals) {
      // Positionals that name files turn file completion back on, under the same condition as the
      // command's other words.
      if (positional.files()) out << "complete -c tidewell -n " << condition(*doc) << " -F\n";
    }
  }
  return out.str();
}

}  // namespace tw::cli
