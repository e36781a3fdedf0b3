#pragma once
// Rules on the service's entries and local names (portable, no Win32).
#include <string>
#include <string_view>

// False for an entry that begins with a separator or a drive, or has a ".." step.
bool IsInsideProgramFolder(std::wstring_view entry);
// An entry ending in ".DEF" (a-z folded) is taken only when it holds
// "(" + computer name + ")"; other entries always pass.
bool PassesWorkstationRule(std::wstring_view entry, std::wstring_view computer_name);
// After the last backslash or colon; the whole entry without either.
std::wstring ExtractFileName(std::wstring_view path);
// From the last point, unless a backslash or colon follows it; else empty.
std::wstring ExtractFileExt(std::wstring_view path);
std::wstring ChangeFileExt(std::wstring_view path, std::wstring_view ext);
// Letters a-z to A-Z, nothing else changed.
std::wstring AsciiUpper(std::wstring_view text);
