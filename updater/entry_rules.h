#pragma once
// Rules on the service's entries (portable, no Win32).
#include <string>
#include <string_view>

// False for an entry that begins with a separator or a drive, or has a ".." step.
bool IsInsideProgramFolder(std::wstring_view entry);
// An entry ending in ".DEF" (a-z folded) is taken only when it holds
// "(" + computer name + ")"; other entries always pass.
bool PassesWorkstationRule(std::wstring_view entry, std::wstring_view computer_name);
