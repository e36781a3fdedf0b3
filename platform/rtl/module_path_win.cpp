#include "platform/rtl/module_path_win.h"

#include <windows.h>

#include "platform/rtl/win_error_win.h"

namespace rtl {

std::wstring ModuleFileName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) RaiseLastError(L"GetModuleFileName");
    // A full buffer means the path was cut; the system gives no length hint.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) RaiseError(L"GetModuleFileName", ERROR_INSUFFICIENT_BUFFER);
    path.resize(path.size() * 2);
  }
}

}  // namespace rtl
