// `tidewell ui` as a test runs it: a child process on a copy of the sample volume,
// its address read from the first line of its output, ended with SIGTERM.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tw::test {

// A fresh copy of the sample volume (built once into the build folder) under
// `folder`; returns the copy's path.
std::string copySampleVolume(const std::string& folder);

class UiProcess {
 public:
  // Starts `tidewell ui --no-browser` with `args` and waits (at most 20 s) for its
  // address. `address()` is empty when it did not come.
  explicit UiProcess(const std::vector<std::string>& args);
  ~UiProcess();

  const std::string& address() const { return _address; }  // http://127.0.0.1:PORT/SECRET/
  int port() const { return _port; }
  const std::string& secret() const { return _secret; }
  // Sends SIGTERM and waits (at most `seconds`); the exit status, or -1 when it did
  // not end in time (it is then killed).
  int terminate(int seconds = 30);
  // What it wrote on standard error so far.
  std::string errors() const;

 private:
  pid_t _pid = -1;
  int _errors = -1;
  std::string _address;
  int _port = 0;
  std::string _secret;
};

}  // namespace tw::test
