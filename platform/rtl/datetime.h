#pragma once
// Date-time values: days since 30 December 1899, time of day as the fraction
// (for days before that date the fraction still counts forward from midnight).
#include <cstdint>
#include <string>

namespace rtl {

using DateTime = double;

struct DateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// Throws rtl::Exception for a calendar date or time that does not exist.
DateTime EncodeDateTime(const DateTimeParts& parts);
// Rounds to the nearest millisecond. Values that are not finite or lie outside
// the years 1 to 9999 throw rtl::Exception here and below.
DateTimeParts DecodeDateTime(DateTime value);

// Whole milliseconds since 30 December 1899 00:00, rounded to the nearest.
std::int64_t DateTimeToMilliseconds(DateTime value);
DateTime MillisecondsToDateTime(std::int64_t ms);

// Windows file times: 100 ns ticks since 1 January 1601, UTC; millisecond
// precision (ticks to a value cut off below the millisecond, as FileTimeToSystemTime).
std::int64_t DateTimeToFileTicks(DateTime value);
// True when the value, to the millisecond, lies from 1 January 1601 to the end
// of 9999: what a file time can be set to here. Never throws.
bool FitsFileTime(DateTime value);
DateTime FileTicksToDateTime(std::int64_t ticks);

// "dd.mm.yyyy hh:nn:ss", each ':' written as `timeSeparator`.
std::wstring FormatLogStamp(const DateTimeParts& parts, wchar_t timeSeparator);
// "yyyy-mm-dd-hh-nn-ss-zzz"
std::wstring FormatFileStamp(const DateTimeParts& parts);

}  // namespace rtl
