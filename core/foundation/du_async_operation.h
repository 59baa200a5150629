// An operation with an explicit ready → executing → finished state, run by an
// operation queue; a subclass does its work in execute() and calls finish().
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "platform/operation_queue.h"

namespace tw {

class DUAsyncOperation : public platform::Operation {
 public:
  enum class State { ready, executing, finished };
  // "isReady", "isExecuting", "isFinished"
  static std::string_view rawValue(State state);
  static std::optional<State> stateFromRawValue(std::string_view raw);

  DUAsyncOperation() = default;

  bool isAsynchronous() const override { return true; }
  bool isExecuting() const override { return state() == State::executing; }
  bool isFinished() const override { return state() == State::finished; }
  void start() override;
  void main() override;

  // The work; the base does nothing. May finish asynchronously.
  virtual void execute() {}
  // Moves to finished unless already there.
  void finish();

  State state() const { return _currentState.load(); }

 protected:
  void setState(State state);

 private:
  std::atomic<State> _currentState{State::ready};
};

}  // namespace tw
