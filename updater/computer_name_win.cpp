#include "updater/computer_name.h"

#include <windows.h>

std::wstring GetLocalComputerName() {
  // The longest computer name is 15 characters.
  wchar_t buffer[16];
  DWORD size = 16;
  if (!GetComputerNameW(buffer, &size)) return {};
  return std::wstring(buffer, size);
}
