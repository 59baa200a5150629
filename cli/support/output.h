// Checked output: everything a command prints for its caller goes to standard output
// through these calls, and the command's exit status says whether it all arrived. A
// write that fails (a full disk) is reported once on standard error and turns the exit
// status into a failure. A closed pipe ends the output quietly, as it ends coreutils:
// the reader has all it wanted.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tw::cli {

// Writes `text` to standard output; false once any write has failed.
bool writeOut(std::string_view text);
// `text` and a line break.
bool writeLine(std::string_view text);

// Flushes `stream` (standard output by default) and checks that every write so far
// arrived. On failure says so on standard error, once, and returns false.
bool flushOutput(std::FILE* stream = stdout);

// The exit status a command ends with: `exitCode`, or a failure when its output could
// not be written. main() applies it to every command.
int finishOutput(int exitCode);

// Names the command being run ("rm", "apps files") for messages that name none.
void setCommandName(std::string_view command);
const std::string& commandName();

// "tidewell COMMAND: MESSAGE" on standard error (the message made printable by the
// caller where it holds names); the command set with setCommandName() when `command`
// is empty. Any progress line is erased first.
void printError(std::string_view command, std::string_view message);

// Whether the reader of standard output went away (a closed pipe): the process then
// ends as a program killed by SIGPIPE does, without a message.
bool outputPipeClosed();

}  // namespace tw::cli
