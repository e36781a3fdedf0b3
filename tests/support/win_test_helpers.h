#pragma once
// Small helpers shared by the Windows tests.
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

namespace support {

// The whole content of a file, or "<none>" when it cannot be opened.
inline std::string ReadBytes(const std::wstring& path) {
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<none>";
  std::string bytes(GetFileSize(h, nullptr), '\0');
  DWORD n = 0;
  ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
  return bytes;
}

// The message of the rtl::Exception that `f` raises, or "(no error)".
template <class F>
std::wstring ErrorOf(F&& f) {
  try {
    f();
  } catch (const rtl::Exception& e) {
    return e.Message();
  }
  return L"(no error)";
}

// A new, empty folder under the temporary folder, named after the running test.
inline std::filesystem::path FreshTestFolder(const std::wstring& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() /
      (prefix + std::to_wstring(GetCurrentProcessId()) + L"_" + rtl::FromUtf8(info->name()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  return root;
}

}  // namespace support
