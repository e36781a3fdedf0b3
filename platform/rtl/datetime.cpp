/*
 * Converts between day-count values, calendar fields, milliseconds and Windows file ticks, and
 * formats stamps. Whole milliseconds since 30 December 1899 are the common middle form: encoding,
 * decoding and the tick conversions go through them, and floored division splits days from time of
 * day. Negative values need care, because there the fraction is a time of day and not a part of
 * the number line.
 */
#include "platform/rtl/datetime.h"

#include <cmath>

#include "platform/rtl/exception.h"

namespace rtl {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// Day numbers of 1 Jan 0001 and 31 Dec 9999 relative to 30 Dec 1899.
constexpr std::int64_t kFirstDay = -693'593;
constexpr std::int64_t kLastDay = 2'958'465;
// 1 Jan 1601 relative to 30 Dec 1899.
constexpr std::int64_t kFileTimeEpochDay = -109'205;
constexpr std::int64_t kTicksPerMs = 10'000;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Civil date <-> days since 1970-01-01 (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so a leap day falls at the end of its year and needs no special
  // case. 1 March 2000 gives era 5 with yoe, doy and doe 0, so 5 * 146097 - 719468 = 11017.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far, so the last day of a leap year does not spill into the
  // next: doe 1460, a 29 February, gives 1459 / 365 = 3.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

const std::int64_t kEpochDaysFromUnix = DaysFromCivil(1899, 12, 30);

// Plain division rounds towards zero, which would put the last millisecond before the epoch in day
// 0; here -1 ms falls in day -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Zero-padded to `width`; no locale involved.
void AppendDigits(std::wstring& out, int value, int width) {
  const std::wstring digits = std::to_wstring(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), L'0');
  out += digits;
}

[[noreturn]] void InvalidValue() { throw Exception(L"Invalid date-time value"); }

// Allows a day either side of the calendar range so rounding can still land inside it.
bool InMillisecondRange(DateTime value) {
  return std::isfinite(value) && value >= kFirstDay - 2 && value <= kLastDay + 2;
}

}  // namespace

DateTime EncodeDateTime(const DateTimeParts& p) {
  // The month is tested before DaysInMonth uses it as a table index.
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 ||
      p.Minute > 59 || p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999) {
    throw Exception(L"Invalid argument to date encode");
  }
  // 2 January 1900 06:00 is day 3 and 21,600,000 ms, which becomes 3.25.
  const std::int64_t day = DaysFromCivil(p.Year, p.Month, p.Day) - kEpochDaysFromUnix;
  const std::int64_t ms =
      ((p.Hour * 60 + p.Minute) * 60 + p.Second) * std::int64_t{1000} + p.Millisecond;
  return MillisecondsToDateTime(day * kMsPerDay + ms);
}

DateTimeParts DecodeDateTime(DateTime value) {
  const std::int64_t ms = DateTimeToMilliseconds(value);
  const std::int64_t day = FloorDiv(ms, kMsPerDay);
  // Checked after rounding, since a value just under midnight can carry into the next day: the
  // last instant of 9999 may round to a day past kLastDay.
  if (day < kFirstDay || day > kLastDay) InvalidValue();
  std::int64_t time = ms - day * kMsPerDay;
  DateTimeParts p;
  CivilFromDays(day + kEpochDaysFromUnix, p.Year, p.Month, p.Day);
  p.Millisecond = static_cast<int>(time % 1000);
  time /= 1000;
  p.Second = static_cast<int>(time % 60);
  time /= 60;
  p.Minute = static_cast<int>(time % 60);
  p.Hour = static_cast<int>(time / 60);
  return p;
}

std::int64_t DateTimeToMilliseconds(DateTime value) {
  if (!InMillisecondRange(value)) InvalidValue();
  // Before the epoch the whole days count back while the fraction counts forward.
  const double whole = std::trunc(value);
  // For -1.75, whole is -1 and fraction 0.75, so the result is -86,400,000 + 64,800,000 =
  // -21,600,000, which is 18:00 on 29 December 1899.
  const double fraction = std::fabs(value - whole);
  return static_cast<std::int64_t>(whole) * kMsPerDay +
         static_cast<std::int64_t>(std::llround(fraction * kMsPerDay));
}

DateTime MillisecondsToDateTime(std::int64_t ms) {
  const std::int64_t day = FloorDiv(ms, kMsPerDay);
  // The remainder, not ms - day * kMsPerDay, which overflows near the int64 limits.
  const std::int64_t rest = ((ms % kMsPerDay) + kMsPerDay) % kMsPerDay;
  const double fraction = static_cast<double>(rest) / kMsPerDay;
  // Mirrors the split in DateTimeToMilliseconds: -21,600,000 ms is day -1 with a rest of
  // 64,800,000, so 0.75 is subtracted and gives -1.75.
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

std::int64_t DateTimeToFileTicks(DateTime value) {
  return (DateTimeToMilliseconds(value) - kFileTimeEpochDay * kMsPerDay) * kTicksPerMs;
}

bool FitsFileTime(DateTime value) {
  // Tested first because the conversion below throws outside this range.
  if (!InMillisecondRange(value)) return false;
  const std::int64_t ms = DateTimeToMilliseconds(value);
  return ms >= kFileTimeEpochDay * kMsPerDay && ms < (kLastDay + 1) * kMsPerDay;
}

DateTime FileTicksToDateTime(std::int64_t ticks) {
  // Truncates to the millisecond, as FileTimeToSystemTime does.
  return MillisecondsToDateTime(FloorDiv(ticks, kTicksPerMs) + kFileTimeEpochDay * kMsPerDay);
}

std::wstring FormatLogStamp(const DateTimeParts& p, wchar_t sep) {
  std::wstring out;
  AppendDigits(out, p.Day, 2);
  out += L'.';
  AppendDigits(out, p.Month, 2);
  out += L'.';
  AppendDigits(out, p.Year, 4);
  out += L' ';
  AppendDigits(out, p.Hour, 2);
  out += sep;
  AppendDigits(out, p.Minute, 2);
  out += sep;
  AppendDigits(out, p.Second, 2);
  return out;
}

std::wstring FormatFileStamp(const DateTimeParts& p) {
  std::wstring out;
  // Year first and fixed widths make the stamps sort as text in time order.
  const int fields[] = {p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond};
  const int widths[] = {4, 2, 2, 2, 2, 2, 3};
  for (int i = 0; i < 7; ++i) {
    if (i > 0) out += L'-';
    AppendDigits(out, fields[i], widths[i]);
  }
  return out;
}

}  // namespace rtl
