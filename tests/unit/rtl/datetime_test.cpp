/*
 * Checks the conversions between calendar parts, a floating-point count of days, whole
 * milliseconds and file ticks. Table cases pin known pairs and the refused inputs, while a random
 * sweep checks that milliseconds survive the trip through the day count. Most tests build their
 * values with EncodeDateTime, so the fixed pairs in the first test anchor the rest. The last test
 * covers the two text stamps, which are made from parts alone.
 */
#include "platform/rtl/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/rtl/exception.h"

namespace rtl {
namespace {

// Dividing by this turns milliseconds into a fraction of a day, the unit of the encoded values.
constexpr double kMsPerDay = 86'400'000.0;

// The time fields default to zero, so a bare date means its midnight.
DateTimeParts Parts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return {y, mo, d, h, mi, s, ms};
}

// Comparing field by field lets a failure name the field that differs.
void ExpectParts(const DateTimeParts& want, const DateTimeParts& got) {
  EXPECT_EQ(want.Year, got.Year);
  EXPECT_EQ(want.Month, got.Month);
  EXPECT_EQ(want.Day, got.Day);
  EXPECT_EQ(want.Hour, got.Hour);
  EXPECT_EQ(want.Minute, got.Minute);
  EXPECT_EQ(want.Second, got.Second);
  EXPECT_EQ(want.Millisecond, got.Millisecond);
}

// Day 0 is 30 December 1899. Below zero the whole part picks the day and the size of the fraction
// gives the time: -1.25 is day -1, 29 December, plus 0.25 of a day, 06:00.
TEST(DateTime, KnownValuesBothWays) {
  struct Case {
    DateTimeParts parts;
    double value;
  } cases[] = {
      {Parts(1899, 12, 30), 0.0},
      {Parts(1899, 12, 31), 1.0},
      {Parts(1900, 1, 1, 12), 2.5},
      // Before the epoch the fraction still counts forward from midnight.
      {Parts(1899, 12, 29, 6), -1.25},
      {Parts(1899, 12, 28, 18), -2.75},
      {Parts(1970, 1, 1), 25569.0},
      {Parts(2000, 2, 29), 36585.0},
      {Parts(1, 1, 1), -693593.0},
      {Parts(9999, 12, 31), 2958465.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_DOUBLE_EQ(c.value, EncodeDateTime(c.parts));
    ExpectParts(c.parts, DecodeDateTime(c.value));
  }
}

TEST(DateTime, DecodeRoundsToNearestMillisecond) {
  const double base = EncodeDateTime(Parts(2024, 3, 5, 7, 8, 9, 123));
  ExpectParts(Parts(2024, 3, 5, 7, 8, 9, 123), DecodeDateTime(base + 0.4 / kMsPerDay));
  ExpectParts(Parts(2024, 3, 5, 7, 8, 9, 124), DecodeDateTime(base + 0.6 / kMsPerDay));
  // Rounding carries over midnight, month and year.
  const double last = EncodeDateTime(Parts(2023, 12, 31, 23, 59, 59, 999));
  ExpectParts(Parts(2024, 1, 1), DecodeDateTime(last + 0.7 / kMsPerDay));
  // And before the epoch, where the fraction runs the other way.
  const double early = EncodeDateTime(Parts(1899, 12, 29, 23, 59, 59, 999));
  // Below zero a smaller value is a later time of day, so subtracting 0.7 ms moves 999 to 999.7,
  // which rounds up into the next day.
  ExpectParts(Parts(1899, 12, 30), DecodeDateTime(early - 0.7 / kMsPerDay));
}

TEST(DateTime, MillisecondsRoundTripAcrossTheRange) {
  // The fixed seed makes a failing value come up again on the next run.
  std::mt19937_64 rng(1899);
  const std::int64_t lo = -693593LL * 86'400'000;
  // One millisecond before day 2958466, hence the last one of the year 9999; the final check of
  // this test ties it to the calendar.
  const std::int64_t hi = 2958466LL * 86'400'000 - 1;
  std::uniform_int_distribution<std::int64_t> any(lo, hi);
  for (int i = 0; i < 200'000; ++i) {
    const std::int64_t ms = any(rng);
    ASSERT_EQ(ms, DateTimeToMilliseconds(MillisecondsToDateTime(ms))) << ms;
  }
  // The random draw would hardly ever land this near zero, where the fraction changes direction.
  for (std::int64_t ms = -3000; ms <= 3000; ++ms) {
    ASSERT_EQ(ms, DateTimeToMilliseconds(MillisecondsToDateTime(ms))) << ms;
  }
  EXPECT_EQ(hi, DateTimeToMilliseconds(EncodeDateTime(Parts(9999, 12, 31, 23, 59, 59, 999))));
}

TEST(DateTime, RejectsImpossibleDatesAndValues) {
  // Each entry breaks one field. 1900 has no 29 February, since a century is a leap year only when
  // 400 divides it.
  const DateTimeParts bad[] = {
      Parts(1900, 2, 29),       Parts(2023, 2, 29),          Parts(2024, 4, 31),
      Parts(2024, 13, 1),       Parts(2024, 0, 1),           Parts(2024, 1, 0),
      Parts(0, 1, 1),           Parts(10000, 1, 1),          Parts(2024, 1, 1, 24),
      Parts(2024, 1, 1, 0, 60), Parts(2024, 1, 1, 0, 0, 60), Parts(2024, 1, 1, 0, 0, 0, 1000),
      Parts(2024, 1, 1, -1),
  };
  for (const DateTimeParts& p : bad) {
    EXPECT_THROW(EncodeDateTime(p), Exception) << p.Year << "-" << p.Month << "-" << p.Day;
  }
  // The last two lie just outside the range: 2958465 is 31 December 9999 and -693593 is 1 January
  // 0001.
  const double values[] = {std::nan(""),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           1e300,
                           -1e300,
                           2958466.0,
                           -693594.5};
  for (const double v : values) EXPECT_THROW(DecodeDateTime(v), Exception) << v;
}

TEST(DateTime, FileTicks) {
  EXPECT_EQ(0, DateTimeToFileTicks(EncodeDateTime(Parts(1601, 1, 1))));
  // 134774 days separate 1601 from 1970, at 864,000,000,000 ticks a day.
  EXPECT_EQ(116444736000000000LL, DateTimeToFileTicks(EncodeDateTime(Parts(1970, 1, 1))));
  const std::int64_t t = DateTimeToFileTicks(EncodeDateTime(Parts(2024, 3, 5, 7, 8, 9, 123)));
  // A millisecond is 10,000 ticks, so t + 9,999 is the last tick of the same millisecond.
  EXPECT_EQ(0, t % 10'000);
  // Sub-millisecond ticks are cut off, as FileTimeToSystemTime does.
  ExpectParts(Parts(2024, 3, 5, 7, 8, 9, 123), DecodeDateTime(FileTicksToDateTime(t + 9'999)));
  EXPECT_EQ(t, DateTimeToFileTicks(FileTicksToDateTime(t + 9'999)));
  ExpectParts(Parts(1601, 1, 1), DecodeDateTime(FileTicksToDateTime(0)));
}

TEST(DateTime, FitsFileTimeFrom1601ToTheEndOf9999) {
  const struct {
    double value;
    bool fits;
  } cases[] = {
      {EncodeDateTime(Parts(1601, 1, 1)), true},
      {EncodeDateTime(Parts(1601, 1, 1, 12)), true},  // a negative value with a fraction
      {EncodeDateTime(Parts(1600, 12, 31, 23, 59, 59, 999)), false},
      {EncodeDateTime(Parts(9999, 12, 31, 23, 59, 59, 999)), true},
      {2958466.0, false},  // 1 January 10000
      {EncodeDateTime(Parts(2024, 3, 5, 7, 8, 9, 123)), true},
      {std::nan(""), false},
      {INFINITY, false},
      {-INFINITY, false},
      {1e308, false},
      {-1e308, false},
  };
  // The int64 limits convert without overflow, to values no file time holds.
  EXPECT_FALSE(FitsFileTime(MillisecondsToDateTime(std::numeric_limits<std::int64_t>::min())));
  EXPECT_FALSE(FitsFileTime(MillisecondsToDateTime(std::numeric_limits<std::int64_t>::max())));
  for (const auto& c : cases) {
    EXPECT_EQ(FitsFileTime(c.value), c.fits) << c.value;
    // A value reported as fitting must also convert, and to a count that is not negative.
    if (c.fits) EXPECT_GE(DateTimeToFileTicks(c.value), 0) << c.value;
  }
}

TEST(DateTime, StampPatterns) {
  // 45 milliseconds show the padding to three digits in the file stamp; the year 999 below shows
  // the padding to four.
  const DateTimeParts p = Parts(2024, 3, 5, 7, 8, 9, 45);
  EXPECT_EQ(L"05.03.2024 07:08:09", FormatLogStamp(p, L':'));
  EXPECT_EQ(L"05.03.2024 07.08.09", FormatLogStamp(p, L'.'));
  EXPECT_EQ(L"2024-03-05-07-08-09-045", FormatFileStamp(p));
  EXPECT_EQ(L"31.12.0999 23:59:59", FormatLogStamp(Parts(999, 12, 31, 23, 59, 59, 999), L':'));
  EXPECT_EQ(L"0999-12-31-23-59-59-999", FormatFileStamp(Parts(999, 12, 31, 23, 59, 59, 999)));
}

}  // namespace
}  // namespace rtl
