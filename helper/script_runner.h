// Launching a deletion's scripts as root: "/bin/sh" "-c" with the script's text, in
// a fixed minimal environment, with no descriptor of the helper but the standard
// ones, detached from the helper (it is not waited for). What the script prints goes
// to the helper's log with every line marked as script output, control characters
// replaced, so a script cannot write lines that pass for the helper's own.
#pragma once

#include <string>

namespace tw::helper {

// The environment of the helper and of everything it runs.
inline constexpr const char* kFixedPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr const char* kFixedLang = "LANG=C.UTF-8";

// Replaces the process environment with the fixed one.
void useFixedEnvironment();

// Starts `script`; false with `error` set when it could not be started. `number`
// tells the script's lines apart in the log.
bool launchScript(const std::string& script, unsigned number, std::string* error = nullptr);

}  // namespace tw::helper
