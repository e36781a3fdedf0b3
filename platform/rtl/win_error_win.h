#pragma once
// The one place that turns a Win32 or Winsock error code into a message.
#include <string>

#include <windows.h>

namespace rtl {

// The system's text for `code` (FormatMessage), trimmed, or "Error N".
std::wstring SystemErrorMessage(DWORD code);
// Throws rtl::Exception: "<what>: <system message>".
[[noreturn]] void RaiseLastError(const std::wstring& what);
[[noreturn]] void RaiseError(const std::wstring& what, DWORD code);

}  // namespace rtl
