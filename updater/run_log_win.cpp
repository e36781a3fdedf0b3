/*
 * Collects stamped lines in memory and writes them out in one go. Add only appends; SaveToFile
 * joins the lines, converts them to the ANSI code page and replaces the file, raising an exception
 * on failure.
 */
#include "updater/run_log.h"

#include <windows.h>

#include <climits>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/handle_win.h"
#include "platform/rtl/system_time_win.h"
#include "platform/rtl/win_error_win.h"

namespace {

wchar_t UserTimeSeparator() {
  wchar_t buffer[8] = {};
  // The count includes the closing null, so 1 means an empty separator. Only the first character
  // of a longer one is used.
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, buffer, 8) > 1 && buffer[0])
    return buffer[0];
  return L':';
}

std::string ToAnsi(const std::wstring& text) {
  // WideCharToMultiByte fails on a zero length, so an empty log must return here.
  if (text.empty()) return {};
  if (text.size() > INT_MAX) throw rtl::Exception(L"Log too large");
  const int wide = static_cast<int>(text.size());
  // The first call only measures, the second fills the buffer. With an explicit length, no closing
  // null is counted or written.
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (n <= 0) rtl::RaiseLastError(L"WideCharToMultiByte");
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text.data(), wide, out.data(), n, nullptr, nullptr) != n)
    rtl::RaiseLastError(L"WideCharToMultiByte");
  return out;
}

}  // namespace

// Read once, so all lines of one log use the same separator.
RunLog::RunLog() : time_separator_(UserTimeSeparator()) {}

void RunLog::Add(const std::wstring& text) {
  lines_.push_back(rtl::FormatLogStamp(rtl::LocalNow(), time_separator_) + L": " + text);
}

void RunLog::SaveToFile(const std::wstring& path) const {
  std::wstring text;
  for (const std::wstring& line : lines_) {
    text += line;
    text += L"\r\n";
  }
  // GetACP names the page that CP_ACP stands for, so mark and text agree.
  std::string bytes = GetACP() == CP_UTF8 ? "\xEF\xBB\xBF" : "";
  bytes += ToAnsi(text);
  if (bytes.size() > MAXDWORD) throw rtl::Exception(L"Log too large");

  // Converted before the file is opened: a failure leaves an earlier log as it was.
  rtl::FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) rtl::RaiseLastError(L"Cannot create file \"" + path + L"\"");
  DWORD written = 0;
  // A short write counts as a failure too.
  if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size())
    rtl::RaiseLastError(L"Cannot write file \"" + path + L"\"");
}
