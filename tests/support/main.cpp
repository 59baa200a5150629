// Test entry point: the test thread is the application's main thread, so the main
// queue is driven by tests that wait for main-queue deliveries (runUntil).
#include <gtest/gtest.h>

#include "platform/dispatch.h"

int main(int argc, char** argv) {
  tw::platform::MainQueue::adoptCurrentThread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
