// What the commands tell about the privileged helper: whether it answers this user,
// and, when it does not, whether it runs at all.
#pragma once

#include <string>

namespace tw::cli {

// Whether the helper answers its liveness test within the usual time.
bool helperAnswers();

struct HelperRunning {
  enum class State { answering, refusesThisUser, notRunning, unknown };
  State state = State::unknown;
  std::string text;  // for people: "yes, answering at /run/…", "no", …
};

// Whether the helper runs, told apart from whether it serves this user: a helper that
// refuses an ordinary user (it serves root and the users it was installed for) still
// runs, as its process or its listening socket shows.
HelperRunning helperRunning();

}  // namespace tw::cli
