/*
 * Looks up the system's text for an error code and throws it behind the caller's own description.
 */
#include "platform/rtl/win_error_win.h"

#include "platform/rtl/exception.h"

namespace rtl {

std::wstring SystemErrorMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // No arguments are passed, so a message holding "%1" must keep it as plain text.
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With the allocate flag this parameter takes the address of a pointer, hence the cast;
  // LocalFree must release the text.
  const DWORD n =
      FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n && buffer) text.assign(buffer, n);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (text.empty()) text = L"Error " + std::to_wstring(code);
  return text;
}

void RaiseError(const std::wstring& what, DWORD code) {
  throw Exception(what + L": " + SystemErrorMessage(code));
}

void RaiseLastError(const std::wstring& what) { RaiseError(what, GetLastError()); }

}  // namespace rtl
