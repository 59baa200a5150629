// Shrinks the runtime's thread pool to one thread for a test's scope, so work that
// waits for a free pool thread while holding the only one shows as a hang (caught by a
// timed wait) instead of passing by luck. Leaving the scope restores the usual cap,
// which also gives a job stuck that way the thread it waited for.
#pragma once

#include <gtest/gtest.h>

#include "platform/dispatch.h"

namespace tw::test {

class PoolOfOne {
 public:
  PoolOfOne() { EXPECT_TRUE(platform::Runtime::limitThreadsForTesting(1)); }
  ~PoolOfOne() { platform::Runtime::limitThreadsForTesting(0); }
  PoolOfOne(const PoolOfOne&) = delete;
  PoolOfOne& operator=(const PoolOfOne&) = delete;
};

}  // namespace tw::test
