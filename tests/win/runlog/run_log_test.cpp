// The saved run log, byte for byte, in the ANSI code page of the test
// process (1251 under the harness; a byte-order mark only for 65001).
#include "updater/run_log.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>

#include "platform/rtl/exception.h"
#include "support/win_test_helpers.h"

namespace {

std::wstring TempPath(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + name;
}

using support::ReadBytes;

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
}

// The time stamp at the head of each line: the locale's separator is ':' here.
const std::string kStamp = R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d: )";

class RunLogFile : public testing::Test {
 protected:
  void SetUp() override { DeleteFileW(path.c_str()); }
  void TearDown() override { DeleteFileW(path.c_str()); }
  const std::wstring path = TempPath(L"tv_run_log_test.log");
};

TEST_F(RunLogFile, SavedOnceInTheAnsiCodePageWithCrLf) {
  ASSERT_EQ(GetACP(), 1251u) << "the harness runs Windows tests in code page 1251";
  RunLog log;
  log.Add(L"Подключение к серверу: 127.0.0.1");
  log.Add(L"first\r\nsecond");  // a message with a line break, unchanged
  log.Add(L"");                 // an empty message
  log.Add(L"Знак 中");          // no such character in 1251: the default one
  log.Add(L"Запуск приложения");
  ASSERT_EQ(log.Lines().size(), 5u);
  EXPECT_EQ(ReadBytes(path), "<none>") << "nothing on disk before the save";

  WriteBytes(path, std::string(4096, 'x'));  // an earlier, longer log is replaced
  log.SaveToFile(path);
  const std::string bytes = ReadBytes(path);
  const std::regex expected(
      kStamp +
      "\xCF\xEE\xE4\xEA\xEB\xFE\xF7\xE5\xED\xE8\xE5 \xEA \xF1\xE5\xF0\xE2\xE5\xF0\xF3: "
      "127.0.0.1\r\n" +
      kStamp + "first\r\nsecond\r\n" + kStamp + "\r\n" + kStamp + "\xC7\xED\xE0\xEA \\?\r\n" +
      kStamp + "\xC7\xE0\xEF\xF3\xF1\xEA \xEF\xF0\xE8\xEB\xEE\xE6\xE5\xED\xE8\xFF\r\n");
  EXPECT_TRUE(std::regex_match(bytes, expected)) << bytes;
}

TEST_F(RunLogFile, StampIsTheLocalTimeOfTheCall) {
  SYSTEMTIME before;
  GetLocalTime(&before);
  RunLog log;
  log.Add(L"x");
  SYSTEMTIME after;
  GetLocalTime(&after);
  const std::wstring& line = log.Lines().front();
  const int day = std::stoi(line.substr(0, 2)), month = std::stoi(line.substr(3, 2));
  const int year = std::stoi(line.substr(6, 4)), hour = std::stoi(line.substr(11, 2));
  EXPECT_TRUE(day == before.wDay || day == after.wDay);
  EXPECT_TRUE(month == before.wMonth || month == after.wMonth);
  EXPECT_TRUE(year == before.wYear || year == after.wYear);
  EXPECT_TRUE(hour == before.wHour || hour == after.wHour) << "24-hour clock, local time";
  EXPECT_EQ(line.substr(19), L": x");
}

TEST_F(RunLogFile, AFileThatCannotBeCreatedRaisesAndTheEarlierLogStays) {
  WriteBytes(path, "earlier log\r\n");
  RunLog log;
  log.Add(L"new");
  {
    // Held open by another program, with no sharing.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW(log.SaveToFile(path), rtl::Exception);
    CloseHandle(held);
  }
  EXPECT_EQ(ReadBytes(path), "earlier log\r\n");
  EXPECT_THROW(log.SaveToFile(TempPath(L"no such folder\\x.log")), rtl::Exception);
}

}  // namespace
