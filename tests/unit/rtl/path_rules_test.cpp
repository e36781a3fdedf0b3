#include "platform/rtl/path_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace rtl {
namespace {

// ForceDirectories creates folders only past this length, so a root counted
// too long skips a folder and one counted too short tries to create a share.
TEST(PathRules, RootLength) {
  struct Case {
    std::wstring path;
    std::size_t root;
  } cases[] = {
      {L"", 0},
      {L"dir\\sub", 0},
      {L"1:\\dir", 0},
      {L"\\dir", 1},
      {L"/dir", 1},
      {L"C:", 2},
      {L"c:dir", 2},
      {L"C:\\", 3},
      {L"C:\\dir\\sub", 3},
      {L"C:/dir", 3},
      {L"\\\\", 2},
      {L"\\\\server", 8},
      {L"\\\\server\\", 9},
      {L"\\\\server\\share", 14},
      {L"\\\\server\\share\\dir", 14},
      {L"//server/share/dir", 14},
      {L"\\\\\\", 3},
      {L"\\\\?\\", 4},
      {L"\\\\?\\C:", 6},
      {L"\\\\?\\C:\\dir", 7},
      {L"\\\\?\\dir", 4},
      {L"\\\\?\\UNC\\", 8},
      {L"\\\\?\\UNC\\server\\share\\dir", 20},
      {L"\\\\?\\UNC\\server", 14},
      {L"\\\\.\\C:\\dir", 7},
      {L"\\\\.\\pipe\\name", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RootLength(c.path), c.root) << testing::PrintToString(c.path);
  }
}

}  // namespace
}  // namespace rtl
