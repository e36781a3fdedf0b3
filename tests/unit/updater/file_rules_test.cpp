#include "updater/file_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

mw::FileStatus Status(std::int32_t size, rtl::DateTime modify, rtl::DateTime create = 45000,
                      rtl::DateTime access = 45000) {
  mw::FileStatus s;
  s.Size = size;
  s.ModifyTime = modify;
  s.CreateTime = create;
  s.AccessTime = access;
  return s;
}

TEST(FileRules, UpToDateOnlyWithEqualSizeAndMillisecond) {
  const rtl::DateTime t = rtl::MillisecondsToDateTime(3'900'000'000'123);
  const struct {
    std::int64_t local_size;
    rtl::DateTime local_time;
    mw::FileStatus remote;
    bool up_to_date;
  } cases[] = {
      {10, t, Status(10, t), true},
      {10, t, Status(10, t + 0.4 / 86'400'000), true},  // the same millisecond
      {10, t, Status(10, t + 1.0 / 86'400'000), false},
      {11, t, Status(10, t), false},
      {0, kNoLocalTime, Status(1, kNoLocalTime), false},
      // A negative status size widens with its sign and never equals a local size.
      {4294967295, t, Status(-1, t), false},
      // Times that cannot be compared count as changed; nothing throws.
      {10, t, Status(10, std::nan("")), false},
      {10, t, Status(10, 1e308), false},
      {10, t, Status(10, -1e308), false},
      {10, t, Status(10, 2958466.0), false},  // year 10000
      {10, t, Status(10, -109206.0), false},  // before 1601
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsUpToDate(c.local_size, c.local_time, c.remote), c.up_to_date)
        << c.local_size << " " << c.remote.ModifyTime;
}

TEST(FileRules, StatusTimesFitOnlyWhenAllThreeDo) {
  EXPECT_TRUE(StatusTimesFit(Status(1, 45000, 45000, 45000)));
  EXPECT_TRUE(StatusTimesFit(Status(1, -109205, 0, 2958465.5)));
  EXPECT_FALSE(StatusTimesFit(Status(1, std::nan(""), 45000, 45000)));
  EXPECT_FALSE(StatusTimesFit(Status(1, 45000, 1e308, 45000)));
  EXPECT_FALSE(StatusTimesFit(Status(1, 45000, 45000, -109206)));
}

TEST(FileRules, BackupPathKeepsTheFolderAndTheLastExtension) {
  const wchar_t* stamp = L"2026-12-28-10-45-47-123";
  EXPECT_EQ(BackupPath(L"C:\\App\\TarvelVers.exe", stamp),
            L"C:\\App\\TarvelVers-2026-12-28-10-45-47-123.exe");
  EXPECT_EQ(BackupPath(L"C:\\App\\a.b.exe", stamp), L"C:\\App\\a.b-2026-12-28-10-45-47-123.exe");
  EXPECT_EQ(BackupPath(L"C:\\App.d\\Tool", stamp), L"C:\\App.d\\Tool-2026-12-28-10-45-47-123");
}

}  // namespace
