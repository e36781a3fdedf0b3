// File helpers of the update pass on a real file system (under Wine here).
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/rtl/exception.h"
#include "platform/rtl/file_utils_win.h"
#include "platform/rtl/handle_win.h"
#include "platform/rtl/text.h"
#include "support/win_test_helpers.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a folder of its own that exists only between SetUp and TearDown, so tests may
// reuse names such as f.txt. Handles opened in a test must close before it ends, since an open
// file can keep the folder from being removed.
class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = support::FreshTestFolder(L"tv_fileops_"); }
  void TearDown() override {
    // With an error_code, remove_all reports a failure instead of throwing, so a leftover file
    // does not fail a test that has passed.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Missing parent folders are created and an existing file is overwritten. The stream is a
  // temporary that closes at the end of its statement, so the returned path names a closed file
  // that can be moved or locked at once.
  std::wstring Write(const std::wstring& relative, const std::string& content) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.wstring();
  }
  // A file that cannot be opened reads as empty text, so comparing with non-empty content also
  // proves that the file exists and is not locked.
  static std::string Read(const std::wstring& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Share mode 0 makes other opens for reading, writing or deleting fail while the handle lives.
  // Callers assert the handle first, because without the lock their test would prove nothing.
  static rtl::FileHandle HoldWithoutSharing(const std::wstring& path) {
    return rtl::FileHandle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  std::wstring Root() const { return root_.wstring() + L"\\"; }

  fs::path root_;
};

TEST_F(FileUtilsTest, ExistenceTests) {
  const std::wstring file = Write(L"f.txt", "x");
  fs::create_directories(root_ / L"d");
  EXPECT_TRUE(rtl::FileExists(file));
  EXPECT_FALSE(rtl::DirectoryExists(file));
  EXPECT_FALSE(rtl::FileExists(Root() + L"d"));
  EXPECT_TRUE(rtl::DirectoryExists(Root() + L"d"));
  EXPECT_TRUE(rtl::DirectoryExists(Root() + L"d\\"));
  EXPECT_FALSE(rtl::FileExists(Root() + L"missing"));
  EXPECT_FALSE(rtl::DirectoryExists(Root() + L"missing"));
  // An attempt to open the file for reading would now fail, so FileExists has to find its answer
  // without such an open.
  const auto held = HoldWithoutSharing(file);
  ASSERT_TRUE(held);
  EXPECT_TRUE(rtl::FileExists(file));
}

TEST_F(FileUtilsTest, ForceDirectories) {
  EXPECT_TRUE(rtl::ForceDirectories(Root() + L"a\\b\\c\\"));
  EXPECT_TRUE(rtl::DirectoryExists(Root() + L"a\\b\\c"));
  EXPECT_TRUE(rtl::ForceDirectories(Root() + L"a\\b"));  // exists already
  // A file standing where a folder is wanted makes the call fail, both as the last part of the
  // path and as a part in the middle, and its content stays untouched.
  Write(L"file", "x");
  EXPECT_FALSE(rtl::ForceDirectories(Root() + L"file"));
  EXPECT_FALSE(rtl::ForceDirectories(Root() + L"file\\sub"));
  EXPECT_EQ(Read(Root() + L"file"), "x");
  EXPECT_FALSE(rtl::ForceDirectories(Root() + L"bad|name"));
  EXPECT_FALSE(rtl::ForceDirectories(L""));
}

TEST_F(FileUtilsTest, PathCheckBeforeSettingTimes) {
  const std::wstring file = Write(L"f.txt", "x");
  fs::create_directories(root_ / L"d");
  // A file whose full path has exactly `length` characters.
  auto file_of_length = [&](std::size_t length) {
    // The name is padded with 'n' up to the wanted length. The length must exceed that of the
    // head, or the unsigned subtraction wraps round.
    const std::wstring head = Root() + L"long\\";
    const std::wstring path = head + std::wstring(length - head.size(), L'n');
    fs::create_directories(root_ / L"long");
    std::ofstream(fs::path(L"\\\\?\\" + path), std::ios::binary) << "x";
    return path;
  };
  const std::wstring path247 = file_of_length(247);
  const std::wstring path248 = file_of_length(248);
  EXPECT_NO_THROW(rtl::CheckFilePathForTimes(file));
  EXPECT_NO_THROW(rtl::CheckFilePathForTimes(path247));
  EXPECT_NO_THROW(rtl::CheckFilePathForTimes(L"\\\\?\\" + path248));
  // Each entry breaks one condition: length, blank text, a forbidden character, a missing folder,
  // a missing file, or a folder in place of a file.
  const std::wstring failing[] = {
      path248,
      L"",
      L"   ",
      Root() + L"f|.txt",
      Root() + L"f:.txt",
      Root() + L"f?.txt",
      Root() + L"missing\\f.txt",
      Root() + L"missing.txt",
      Root() + L"d",
  };
  for (const auto& path : failing)
    EXPECT_THROW(rtl::CheckFilePathForTimes(path), rtl::Exception) << rtl::ToUtf8(path);
}

TEST_F(FileUtilsTest, TimesRoundTripToTheMillisecond) {
  const std::wstring file = Write(L"f.bin", std::string(5000, 'x'));
  // Three different times, so that a mix-up of the fields shows. The order here is write,
  // creation, access, whereas GetFileTime below returns creation, access, write.
  const rtl::DateTime written = rtl::EncodeDateTime({2021, 3, 4, 5, 6, 7, 891});
  const rtl::DateTime created = rtl::EncodeDateTime({2020, 1, 2, 3, 4, 5, 6});
  const rtl::DateTime accessed = rtl::EncodeDateTime({2022, 2, 3, 4, 5, 6, 7});
  rtl::SetFileTimesUtc(file, {written, created, accessed});
  const auto info = rtl::ReadLocalFileInfo(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Size, 5000);
  EXPECT_EQ(rtl::DateTimeToMilliseconds(info->LastWriteTime), rtl::DateTimeToMilliseconds(written));

  FILETIME creation, access, write;
  {
    rtl::FileHandle h(CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(GetFileTime(h.Get(), &creation, &access, &write));
  }
  // Joins the two 32-bit halves into one count of 100-nanosecond ticks. The high half is widened
  // before the shift, because shifting a 32-bit value by 32 is undefined.
  auto ticks = [](FILETIME ft) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                     ft.dwLowDateTime);
  };
  EXPECT_EQ(ticks(write), rtl::DateTimeToFileTicks(written));
  EXPECT_EQ(ticks(access), rtl::DateTimeToFileTicks(accessed));
  // Wine keeps creation times only where the Linux file system does.
  if (ticks(creation) != ticks(write)) {
    EXPECT_EQ(ticks(creation), rtl::DateTimeToFileTicks(created));
  }
}

TEST_F(FileUtilsTest, SizeAndTimeNeedTheFileUnshared) {
  const std::wstring file = Write(L"f.bin", "abc");
  // This handle shares reading and writing, so an ordinary shared reader could still open the
  // file. ReadLocalFileInfo is stricter and returns nothing, the same answer as for a missing
  // file.
  const auto held =
      rtl::FileHandle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  EXPECT_FALSE(rtl::ReadLocalFileInfo(file));
  EXPECT_FALSE(rtl::ReadLocalFileInfo(Root() + L"missing"));
}

TEST_F(FileUtilsTest, TimeValuesNoFileTimeCanHoldRaise) {
  const std::wstring file = Write(L"f.bin", "abc");
  const auto before = rtl::ReadLocalFileInfo(file);
  ASSERT_TRUE(before);
  // The bad value comes first, in the place of the write time, so the call raises before it has
  // changed that time.
  for (const rtl::DateTime bad : {std::nan(""), -200000.0, 1e12})
    EXPECT_THROW(rtl::SetFileTimesUtc(file, {bad, 45000, 45000}), rtl::Exception);
  const auto after = rtl::ReadLocalFileInfo(file);
  ASSERT_TRUE(after);
  EXPECT_EQ(rtl::DateTimeToMilliseconds(after->LastWriteTime),
            rtl::DateTimeToMilliseconds(before->LastWriteTime));

  // A later step that raises leaves the earlier ones set.
  const rtl::DateTime written = rtl::EncodeDateTime({2021, 3, 4, 5, 6, 7, 891});
  // Now the creation time is the bad value. A caller that catches the exception cannot assume that
  // the file's times are unchanged.
  EXPECT_THROW(rtl::SetFileTimesUtc(file, {written, 1e12, 45000}), rtl::Exception);
  const auto partly = rtl::ReadLocalFileInfo(file);
  ASSERT_TRUE(partly);
  EXPECT_EQ(rtl::DateTimeToMilliseconds(partly->LastWriteTime),
            rtl::DateTimeToMilliseconds(written));
}

struct InsideCase {
  const wchar_t* relative;
  bool inside;
};

TEST_F(FileUtilsTest, PathInsideFolder) {
  // What counts is where the path ends up, not whether it contains dots: a\..\b.txt goes down one
  // level and up one and stays inside, while a\..\..\b goes up once more and leaves.
  const InsideCase cases[] = {
      {L"", true},
      {L"a\\b.txt", true},
      {L"a\\..\\b.txt", true},
      {L".\\b", true},
      {L"..\\b", false},
      {L"a\\..\\..\\b", false},
      {L"..", false},
      {L"...\\b", false},  // Wine resolves it to a "..\\" step that leads out
      {L"a\\...\\...\\b", false},
      {L"....\\b", true},
      {L"a. \\b", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rtl::IsPathInsideFolder(Root() + c.relative, Root()), c.inside)
        << rtl::ToUtf8(c.relative);
  // A sibling whose name merely starts with the folder's name is outside.
  EXPECT_FALSE(rtl::IsPathInsideFolder(root_.wstring() + L"x\\a", Root()));
  // The folder is also accepted without its trailing backslash.
  EXPECT_TRUE(rtl::IsPathInsideFolder(Root() + L"A", root_.wstring()));
}

TEST_F(FileUtilsTest, ReplaceWithDownloadLeavesOldOrNewNeverNeither) {
  std::wstring download = Write(L"TempVers\\a~1", "new");
  rtl::ReplaceWithDownload(download, Root() + L"a");  // no old copy
  EXPECT_EQ(Read(Root() + L"a"), "new");
  EXPECT_FALSE(rtl::FileExists(download));

  download = Write(L"TempVers\\a~2", "newer");
  rtl::ReplaceWithDownload(download, Root() + L"a");
  EXPECT_EQ(Read(Root() + L"a"), "newer");
  // The iterator does not descend into subfolders, so the count is the file a plus TempVers; a
  // leftover backup would make it 3.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2)
      << "nothing beside the file and TempVers";

  // Refused while the old copy is held open without sharing: both stay whole.
  download = Write(L"TempVers\\a~3", "never");
  {
    // The inner block closes the handle before the content checks below, which could not read the
    // file while it is locked.
    const auto held = HoldWithoutSharing(Root() + L"a");
    ASSERT_TRUE(held);
    const std::wstring error =
        support::ErrorOf([&] { rtl::ReplaceWithDownload(download, Root() + L"a"); });
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(error.rfind(L"Cannot move ", 0), 0u) << rtl::ToUtf8(error);
  }
  EXPECT_EQ(Read(Root() + L"a"), "newer");
  EXPECT_EQ(Read(download), "never");

  // A folder in the way is never replaced.
  fs::create_directories(root_ / L"dir");
  download = Write(L"TempVers\\dir~4", "x");
  EXPECT_NE(support::ErrorOf([&] { rtl::ReplaceWithDownload(download, Root() + L"dir"); }), L"");
  EXPECT_TRUE(rtl::DirectoryExists(Root() + L"dir"));
  EXPECT_EQ(Read(download), "x");
}

TEST_F(FileUtilsTest, ReplaceRunningFileKeepsItsBackupOrPutsItBack) {
  Write(L"app.exe", "old");
  std::wstring download = Write(L"TempVers\\app.exe~1", "new");
  // The old file moves to the third path and the download takes its place, so both versions exist
  // afterwards.
  rtl::ReplaceRunningFile(download, Root() + L"app.exe", Root() + L"app-1.exe");
  EXPECT_EQ(Read(Root() + L"app.exe"), "new");
  EXPECT_EQ(Read(Root() + L"app-1.exe"), "old");
  EXPECT_FALSE(rtl::FileExists(download));

  // The move in fails (the download is held open): the backup is renamed back.
  download = Write(L"TempVers\\app.exe~2", "never");
  {
    // Locking the download rather than app.exe lets the first rename succeed and the second fail,
    // which is the case that needs the way back.
    const auto held = HoldWithoutSharing(download);
    ASSERT_TRUE(held);
    EXPECT_NE(support::ErrorOf([&] {
                rtl::ReplaceRunningFile(download, Root() + L"app.exe", Root() + L"app-2.exe");
              }),
              L"");
  }
  // "new" is the content left by the first replacement. The absent app-2.exe shows that the backup
  // was moved back, not copied.
  EXPECT_EQ(Read(Root() + L"app.exe"), "new");
  EXPECT_FALSE(rtl::FileExists(Root() + L"app-2.exe"));
  EXPECT_EQ(Read(download), "never");
}

}  // namespace
