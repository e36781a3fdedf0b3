/*
 * Checks how a program's path is cut down to its folder, once with the closing separator and once
 * without, for drive, share and bare-name paths.
 */
#include "updater/name_parts.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const wchar_t* exe;
  const wchar_t* folder;     // ProgramFolder
  const wchar_t* directory;  // the DIRECTORY default
};

TEST(ProgramPaths, FolderWithAndWithoutItsSeparator) {
  const Case cases[] = {
      {L"C:\\App\\updater.exe", L"C:\\App\\", L"C:\\App"},
      {L"C:\\A\\B\\updater.exe", L"C:\\A\\B\\", L"C:\\A\\B"},
      // A drive's root keeps its separator.
      {L"C:\\updater.exe", L"C:\\", L"C:\\"},
      {L"C:updater.exe", L"C:", L"C:"},
      {L"\\updater.exe", L"\\", L"\\"},
      {L"\\\\server\\share\\updater.exe", L"\\\\server\\share\\", L"\\\\server\\share"},
      {L"\\\\updater.exe", L"\\\\", L"\\\\"},
      {L"updater.exe", L"", L""},
      {L"C:\\App.d\\updater", L"C:\\App.d\\", L"C:\\App.d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.exe), c.folder) << testing::PrintToString(std::wstring(c.exe));
    EXPECT_EQ(ExtractFileDir(c.exe), c.directory) << testing::PrintToString(std::wstring(c.exe));
  }
}

}  // namespace
