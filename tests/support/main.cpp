// Test entry point: the test thread is the application's main thread, so the main
// queue is driven by tests that wait for main-queue deliveries (runUntil).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dispatch.h"

int main(int argc, char** argv) {
  tw::platform::MainQueue::adoptCurrentThread();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // End the runtime as the programs do, so no pool thread outlives the tests and
  // nothing runs during exit-time destructors.
  if (!tw::platform::Runtime::shutdown()) std::_Exit(result == 0 ? 1 : result);
  return result;
}
