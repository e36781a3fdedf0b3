// libFuzzer target: date-time values from the wire (STATUS times) and from
// file times. Input: a double, file ticks and milliseconds (int64 each), seven
// int32 date parts and a time separator (uint16). Anything may be refused with
// rtl::Exception, but nothing may crash, and the conversions must agree.
#include <cstddef>
#include <cstdint>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"
#include "tests/fuzz/fuzz_bytes.h"

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// Milliseconds of 1 Jan 0001, of 1 Jan 1601 and of the end of 9999, from 30 Dec 1899.
constexpr std::int64_t kFirstMs = -693'593 * kMsPerDay;
constexpr std::int64_t kFileTimeMs = -109'205 * kMsPerDay;
constexpr std::int64_t kEndMs = 2'958'466 * kMsPerDay;
constexpr std::int64_t kTicksPerMs = 10'000;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// `raw` brought into [low, end), so that most inputs land where results are checked.
std::int64_t Fold(std::int64_t raw, std::int64_t low, std::int64_t end) {
  const auto span = static_cast<std::uint64_t>(end - low);
  return low + static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) % span);
}

int FoldPart(int raw, int low, int high) {
  return static_cast<int>(Fold(raw, low, std::int64_t{high} + 1));
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

template <typename F>
void Refusable(F f) {
  try {
    f();
  } catch (const rtl::Exception&) {
  }
}

// Checked conversions may not throw at all.
template <typename F>
auto MustNotThrow(F f) {
  try {
    return f();
  } catch (...) {
    __builtin_trap();
  }
}

void CheckValue(rtl::DateTime value, wchar_t separator) {
  const bool fits = MustNotThrow([&] { return rtl::FitsFileTime(value); });
  Refusable([&] { rtl::DateTimeToMilliseconds(value); });
  Refusable([&] { rtl::DateTimeToFileTicks(value); });
  bool decoded = false;
  rtl::DateTimeParts parts;
  Refusable([&] {
    parts = rtl::DecodeDateTime(value);
    decoded = true;
  });
  if (decoded) {
    Check(parts.Year >= 1 && parts.Year <= 9999);
    Check(rtl::FormatFileStamp(parts).size() == 23 &&
          rtl::FormatLogStamp(parts, separator).size() == 19);
  }
  // Exactly the values of 1601 to 9999 fit a file time.
  Check(fits == (decoded && parts.Year >= 1601));
  if (!fits) return;
  const std::int64_t ticks = MustNotThrow([&] { return rtl::DateTimeToFileTicks(value); });
  const std::int64_t ms = MustNotThrow([&] { return rtl::DateTimeToMilliseconds(value); });
  Check(ticks >= 0 && ticks % kTicksPerMs == 0);
  Check(MustNotThrow(
            [&] { return rtl::DateTimeToMilliseconds(rtl::FileTicksToDateTime(ticks)); }) == ms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  const auto value = in.Take<double>();
  const auto ticks = in.Take<std::int64_t>();
  const auto ms = in.Take<std::int64_t>();
  rtl::DateTimeParts parts;
  parts.Year = in.Take<std::int32_t>();
  parts.Month = in.Take<std::int32_t>();
  parts.Day = in.Take<std::int32_t>();
  parts.Hour = in.Take<std::int32_t>();
  parts.Minute = in.Take<std::int32_t>();
  parts.Second = in.Take<std::int32_t>();
  parts.Millisecond = in.Take<std::int32_t>();
  const auto separator = static_cast<wchar_t>(in.Take<std::uint16_t>());

  // Every value as it comes.
  CheckValue(value, separator);
  CheckValue(rtl::MillisecondsToDateTime(ms), separator);
  CheckValue(rtl::FileTicksToDateTime(ticks), separator);
  Refusable([&] { CheckValue(rtl::EncodeDateTime(parts), separator); });
  rtl::FormatFileStamp(parts);
  rtl::FormatLogStamp(parts, separator);

  // Inside the calendar, milliseconds survive the way through a value.
  const std::int64_t in_range = Fold(ms, kFirstMs, kEndMs);
  Check(MustNotThrow([&] {
          return rtl::DateTimeToMilliseconds(rtl::MillisecondsToDateTime(in_range));
        }) == in_range);
  // File ticks come back cut to the millisecond.
  const std::int64_t file_ticks = Fold(ticks, 0, (kEndMs - kFileTimeMs) * kTicksPerMs);
  Check(MustNotThrow([&] {
          return rtl::DateTimeToFileTicks(rtl::FileTicksToDateTime(file_ticks));
        }) == file_ticks - file_ticks % kTicksPerMs);
  // Real dates survive encoding and decoding.
  rtl::DateTimeParts real;
  real.Year = FoldPart(parts.Year, 1, 9999);
  real.Month = FoldPart(parts.Month, 1, 12);
  real.Day = FoldPart(parts.Day, 1, DaysInMonth(real.Year, real.Month));
  real.Hour = FoldPart(parts.Hour, 0, 23);
  real.Minute = FoldPart(parts.Minute, 0, 59);
  real.Second = FoldPart(parts.Second, 0, 59);
  real.Millisecond = FoldPart(parts.Millisecond, 0, 999);
  const rtl::DateTimeParts back =
      MustNotThrow([&] { return rtl::DecodeDateTime(rtl::EncodeDateTime(real)); });
  Check(back.Year == real.Year && back.Month == real.Month && back.Day == real.Day &&
        back.Hour == real.Hour && back.Minute == real.Minute && back.Second == real.Second &&
        back.Millisecond == real.Millisecond);
  return 0;
}
