/*
 * Drives an operation through ready, executing and finished states stored atomically. start() and
 * main() each stop at finished when the operation is cancelled; otherwise main() marks it
 * executing and calls execute(), which must eventually call finish().
 */
#include "core/foundation/du_async_operation.h"

namespace tw {

std::string_view DUAsyncOperation::rawValue(State state) {
  switch (state) {
    case State::ready: return "isReady";
    case State::executing: return "isExecuting";
    case State::finished: return "isFinished";
  }
  // Reached only for a value outside the three enumerators.
  return "isReady";
}

// The inverse of rawValue; any other text gives no state.
std::optional<DUAsyncOperation::State> DUAsyncOperation::stateFromRawValue(std::string_view raw) {
  for (State s : {State::ready, State::executing, State::finished}) {
    if (rawValue(s) == raw) return s;
  }
  return std::nullopt;
}

void DUAsyncOperation::setState(State state) {
  _currentState.store(state);
  // The queue learns of the end by this call rather than by observing the state.
  if (state == State::finished) didFinish();
}

void DUAsyncOperation::start() {
  if (isCancelled()) {
    if (state() != State::finished) setState(State::finished);
    return;
  }
  // A started operation is set back to ready before main() runs it.
  if (state() != State::ready) setState(State::ready);
  main();
}

void DUAsyncOperation::main() {
  // Checked again because main() may be called directly, not only through start().
  if (isCancelled()) {
    if (state() != State::finished) setState(State::finished);
    return;
  }
  if (state() != State::executing) setState(State::executing);
  execute();
}

void DUAsyncOperation::finish() {
  // The check keeps a repeated finish() from calling didFinish again.
  if (state() != State::finished) setState(State::finished);
}

}  // namespace tw
