// LoadSettings and SaveSettings against real files that the system's
// private-profile functions read and write (the file beside this program).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/rtl/module_path_win.h"
#include "support/frm_access.h"
#include "updater/name_parts.h"
#include "support/win_test_helpers.h"

namespace {

using A = TfrmTarvelVersAccess;

// The path depends only on the running program, so all tests here share one file and cannot run at
// the same time from the same folder.
std::wstring IniPath() { return ChangeFileExt(rtl::ModuleFileName(), L".ini"); }

// The attribute is reset first because DeleteFileW refuses read-only files. The fallback removes
// the folder that one test puts in the file's place. Results are ignored, as often nothing is
// there.
void Remove(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
}

// Replaces the whole file and closes it before the profile functions need it. A failed ASSERT
// leaves only this helper, not the calling test.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
}

using support::ReadBytes;

// "SECTION/KEY=value" for each key line, in file order.
std::vector<std::string> Entries(const std::string& bytes) {
  std::vector<std::string> out;
  std::string section;
  std::size_t start = 0;
  // A last line without a line break is still taken. start then passes the end of the text by two,
  // which ends the loop.
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(start, end - start);
    start = end + 2;
    if (line.empty()) continue;
    // Drops both brackets: "[SERVER]" has 8 characters, so 6 are taken from position 1.
    if (line.front() == '[')
      section = line.substr(1, line.size() - 2);
    else
      out.push_back(section + "/" + line);
  }
  return out;
}

// The default "<absent>" tells a missing key from one with an empty value. The buffer is larger
// than the 2047 characters that loading keeps, so a cut seen in a test is not made here.
std::wstring Stored(const wchar_t* section, const wchar_t* key) {
  wchar_t buffer[4096];
  const DWORD n =
      GetPrivateProfileStringW(section, key, L"<absent>", buffer, 4096, IniPath().c_str());
  return std::wstring(buffer, n);
}

// Converts character by character, which is right only for ASCII text, so the program's folder
// must have an ASCII path.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The settings file is removed before and after each test, so a test starts from defaults unless
// it writes the file itself.
class Settings : public testing::Test {
 protected:
  void SetUp() override { Remove(IniPath()); }
  void TearDown() override { Remove(IniPath()); }
  // Reads and writes back as the creation handler does.
  void LoadAndSave() {
    A::LoadSettings(form);
    A::SaveSettings(form);
  }
  TfrmTarvelVers form{nullptr};
};

TEST_F(Settings, NoFileGivesDefaultsAndTheWriteBackCreatesTwelveKeysInOrder) {
  LoadAndSave();
  const std::wstring dir = ExtractFileDir(rtl::ModuleFileName());
  EXPECT_EQ(A::Port(form), 3034);
  EXPECT_EQ(A::Host(form), L"127.0.0.1");
  EXPECT_TRUE(A::UseTLS(form));
  EXPECT_EQ(A::UserName(form), L"UserVersReaderName");
  EXPECT_EQ(A::Password(form), TV_DEFAULT_PASSWORD);
  EXPECT_EQ(A::RequestTimeout(form), 30);
  EXPECT_EQ(A::ConnectTimeOut(form), 60);
  EXPECT_EQ(A::RunFilename(form), L"Tarvel.exe");
  EXPECT_EQ(A::ShowCmd(form), L"SW_SHOWNORMAL");
  EXPECT_EQ(A::RunParameters(form), L"");
  EXPECT_EQ(A::RunDirectory(form), dir);
  EXPECT_EQ(A::PauseOnStart(form), 1);
  // The field holds milliseconds while the file holds seconds, hence 1000 here and PAUSEONEXIT=1
  // below. PauseOnStart is kept as stored.
  EXPECT_EQ(A::PauseOnExit(form), 1000);
  EXPECT_EQ(A::CAFile(form), L"");

  // The order is part of the check. PASSWORD and CAFile are loaded but not written back, so they
  // do not appear.
  const std::vector<std::string> expected = {
      "SERVER/PORT=3034",          "SERVER/UseTLS=1",          "SERVER/HOST=127.0.0.1",
      "SERVER/RequestTimeout=30",  "SERVER/ConnectTimeOut=60", "SERVER/USERNAME=UserVersReaderName",
      "RUN/FILENAME=Tarvel.exe",   "RUN/PARAMETERS=",          "RUN/DIRECTORY=" + Narrow(dir),
      "RUN/ShowCmd=SW_SHOWNORMAL", "RUN/PAUSEONEXIT=1",        "RUN/PAUSEONSTART=1"};
  EXPECT_EQ(Entries(ReadBytes(IniPath())), expected);
}

TEST_F(Settings, PasswordIsReadButNeverWrittenAndOtherKeysAreAdded) {
  WriteBytes(IniPath(), "[SERVER]\r\nPASSWORD=SecretFromFile\r\nCAFile=roots.pem\r\n");
  LoadAndSave();
  EXPECT_EQ(A::Password(form), L"SecretFromFile");
  EXPECT_EQ(A::CAFile(form), L"roots.pem");
  EXPECT_EQ(Stored(L"SERVER", L"PASSWORD"), L"SecretFromFile");
  EXPECT_EQ(Stored(L"SERVER", L"CAFile"), L"roots.pem");
  const auto entries = Entries(ReadBytes(IniPath()));
  // The twelve keys of the write-back plus the two that were already in the file.
  EXPECT_EQ(entries.size(), 14u);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "SERVER/PASSWORD=SecretFromFile"), 1);
}

// One key in a file of its own, followed from the stored text through the field to the text
// written back.
struct Case {
  const wchar_t* section;
  const wchar_t* key;
  const char* stored;      // the value line in the file
  std::wstring held;       // the field, as text
  const wchar_t* written;  // the value after the write-back
};

// A key not listed here gives "?", so a new row for it fails until its field is added.
std::wstring Held(TfrmTarvelVers& f, const std::wstring& key) {
  if (key == L"PORT") return std::to_wstring(A::Port(f));
  if (key == L"UseTLS") return A::UseTLS(f) ? L"true" : L"false";
  if (key == L"HOST") return A::Host(f);
  if (key == L"RequestTimeout") return std::to_wstring(A::RequestTimeout(f));
  if (key == L"DIRECTORY") return A::RunDirectory(f);
  if (key == L"ShowCmd") return A::ShowCmd(f);
  if (key == L"PAUSEONSTART") return std::to_wstring(A::PauseOnStart(f));
  if (key == L"PAUSEONEXIT") return std::to_wstring(A::PauseOnExit(f));
  return L"?";
}

TEST_F(Settings, StoredValueHeldValueAndWrittenBackText) {
  // Numbers may be decimal or hexadecimal; $FFFFFFFF is taken as a 32-bit pattern and gives -1.
  // Text that is not a whole number in range yields the default: 2147483648 is one above the
  // largest int, so PORT becomes 3034. For UseTLS, "false" is no number and gives the default
  // true, while -1 is true because it is not zero. An empty text setting stays empty, but an empty
  // number takes the default.
  const Case cases[] = {
      {L"SERVER", L"PORT", "0xBDA", L"3034", L"3034"},
      {L"SERVER", L"PORT", "$BDA", L"3034", L"3034"},
      {L"SERVER", L"PORT", "XBDA", L"3034", L"3034"},
      {L"SERVER", L"PORT", "2.5", L"3034", L"3034"},
      {L"SERVER", L"PORT", "30s", L"3034", L"3034"},
      {L"SERVER", L"PORT", "", L"3034", L"3034"},
      {L"SERVER", L"PORT", "2147483647", L"2147483647", L"2147483647"},
      {L"SERVER", L"PORT", "-2147483648", L"-2147483648", L"-2147483648"},
      {L"SERVER", L"PORT", "2147483648", L"3034", L"3034"},
      {L"SERVER", L"PORT", "007", L"7", L"7"},
      {L"SERVER", L"RequestTimeout", "$FFFFFFFF", L"-1", L"-1"},
      {L"SERVER", L"UseTLS", "0", L"false", L"0"},
      {L"SERVER", L"UseTLS", "0x0", L"false", L"0"},
      {L"SERVER", L"UseTLS", "false", L"true", L"1"},
      {L"SERVER", L"UseTLS", "-1", L"true", L"1"},
      {L"SERVER", L"UseTLS", "", L"true", L"1"},
      {L"SERVER", L"HOST", "", L"", L""},
      {L"SERVER", L"HOST", "files.example", L"files.example", L"files.example"},
      {L"RUN", L"DIRECTORY", "", L"", L""},
      {L"RUN", L"ShowCmd", "SW_HIDE", L"SW_HIDE", L"SW_HIDE"},
      {L"RUN", L"PAUSEONSTART", "-5", L"-5", L"-5"},
      {L"RUN", L"PAUSEONEXIT", "-2", L"-2000", L"-2"},
      {L"RUN", L"PAUSEONEXIT", "0", L"0", L"0"},
      {L"RUN", L"PAUSEONEXIT", "2147483", L"2147483000", L"2147483"},
      {L"RUN", L"PAUSEONEXIT", "-2147483", L"-2147483000", L"-2147483"},
      // Too many seconds: the low 32 bits of the milliseconds.
      {L"RUN", L"PAUSEONEXIT", "2147484", L"-2147483296", L"-2147483"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.key) + "=" + c.stored);
    WriteBytes(IniPath(),
               "[" + Narrow(c.section) + "]\r\n" + Narrow(c.key) + "=" + c.stored + "\r\n");
    // A new form for each row keeps values loaded by an earlier row out of this one.
    TfrmTarvelVers f(nullptr);
    A::LoadSettings(f);
    A::SaveSettings(f);
    EXPECT_EQ(Held(f, c.key), c.held);
    // The text comes from the field, not from the file, so 007 returns as 7. For PAUSEONEXIT,
    // 2147484 seconds are 2147484000 ms; less 2^32 that is -2147483296, and dividing by 1000
    // toward zero writes -2147483.
    EXPECT_EQ(Stored(c.section, c.key), c.written);
  }
}

TEST_F(Settings, LongTextIsCutTo2047Characters) {
  const std::string host(3000, 'h');
  WriteBytes(IniPath(), "[SERVER]\r\nHOST=" + host + "\r\n");
  LoadAndSave();
  EXPECT_EQ(A::Host(form), std::wstring(2047, L'h'));
  // The cut happens on loading, so the write-back replaces the longer text and the last 953
  // characters are gone from the file too.
  EXPECT_EQ(Stored(L"SERVER", L"HOST"), std::wstring(2047, L'h'));
}

TEST_F(Settings, RefusedWriteBackIsSilentAndKeepsTheValuesRead) {
  const std::string content = "[SERVER]\r\nPORT=4000\r\n";
  WriteBytes(IniPath(), content);
  ASSERT_TRUE(SetFileAttributesW(IniPath().c_str(), FILE_ATTRIBUTE_READONLY));
  // Tries a write open without changing the content, since the attribute alone does not prove that
  // writes are refused.
  HANDLE probe = CreateFileW(IniPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    // Wine run by root: the read-only attribute does not stop writes.
    CloseHandle(probe);
    GTEST_SKIP() << "read-only files are writable here";
  }
  LoadAndSave();
  // 4000 differs from the default 3034, so the value was read from the file and survived the
  // refused save.
  EXPECT_EQ(A::Port(form), 4000);
  EXPECT_EQ(ReadBytes(IniPath()), content);
}

TEST_F(Settings, NoFileCanBeCreatedThenDefaultsStand) {
  // A folder in the settings file's place: no file of that name can be made.
  ASSERT_TRUE(CreateDirectoryW(IniPath().c_str(), nullptr));
  // Neither the load nor the save may raise, although the file can be neither read nor created.
  LoadAndSave();
  EXPECT_EQ(A::Port(form), 3034);
  EXPECT_EQ(A::PauseOnExit(form), 1000);
  EXPECT_EQ(GetFileAttributesW(IniPath().c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace
