#include "platform/rtl/time_limits.h"

#include <gtest/gtest.h>

#include <climits>

namespace rtl {
namespace {

// The product wraps in 32 bits as the settings file always had it; UBSan
// reports any signed overflow on the way.
TEST(TimeLimits, SecondsToMs) {
  struct Case {
    std::int32_t seconds, ms;
  } cases[] = {
      {0, 0},
      {1, 1000},
      {-1, -1000},
      {30, 30000},
      {2147483, 2147483000},
      {2147484, -2147483296},
      {-2147483, -2147483000},
      {-2147484, 2147483296},
      {4294968, 704},  // wrapped past zero: a short wait, not the default
      {INT_MAX, -1000},
      {INT_MIN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SecondsToMs(c.seconds), c.ms) << c.seconds << " s";
}

TEST(TimeLimits, WaitLimitMsTakesTheFallbackUnlessPositive) {
  struct Case {
    std::int32_t seconds, ms;
  } cases[] = {
      {1, 1000}, {0, 30000}, {-1, 30000}, {2147483, 2147483000}, {2147484, 30000}, {INT_MIN, 30000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WaitLimitMs(SecondsToMs(c.seconds), 30000), c.ms) << c.seconds << " s";
  EXPECT_EQ(WaitLimitMs(INT_MAX, 60000), INT_MAX);
}

}  // namespace
}  // namespace rtl
