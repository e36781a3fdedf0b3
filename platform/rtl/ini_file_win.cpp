/*
 * Reads and writes one settings file by key, handing the stored path to the system on each call
 * instead of keeping a handle open. Integer and Boolean values travel as text through ReadString
 * and WriteString, so a refused write of either kind raises from there.
 */
#include "platform/rtl/ini_file_win.h"

#include <windows.h>

#include <iterator>

#include "platform/rtl/int_parse.h"
#include "platform/rtl/win_error_win.h"

namespace rtl {

IniFile::IniFile(std::wstring file_name) : file_name_(std::move(file_name)) {}

IniFile::~IniFile() { UpdateFile(); }

std::wstring IniFile::ReadString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& fallback) const {
  wchar_t buffer[2048];
  const DWORD n =
      GetPrivateProfileStringW(section.c_str(), key.c_str(), fallback.c_str(), buffer,
                               static_cast<DWORD>(std::size(buffer)), file_name_.c_str());
  return std::wstring(buffer, n);
}

std::int32_t IniFile::ReadInteger(const std::wstring& section, const std::wstring& key,
                                  std::int32_t fallback) const {
  // An absent key comes back as empty text, which does not parse and so gives the fallback.
  return IniTextToInteger(ReadString(section, key, L""), fallback);
}

bool IniFile::ReadBool(const std::wstring& section, const std::wstring& key, bool fallback) const {
  // Any nonzero number is true, -1 included; a word such as "true" does not parse and gives the
  // fallback.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::WriteString(const std::wstring& section, const std::wstring& key,
                          const std::wstring& value) {
  if (!WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file_name_.c_str()))
    RaiseLastError(L"Unable to write to " + file_name_);
}

void IniFile::WriteInteger(const std::wstring& section, const std::wstring& key,
                           std::int32_t value) {
  WriteString(section, key, std::to_wstring(value));
}

void IniFile::WriteBool(const std::wstring& section, const std::wstring& key, bool value) {
  WriteString(section, key, value ? L"1" : L"0");
}

void IniFile::UpdateFile() noexcept {
  // Null names write no key and only flush; the result is dropped because the destructor runs
  // this.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, file_name_.c_str());
}

}  // namespace rtl
