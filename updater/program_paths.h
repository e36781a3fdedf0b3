#pragma once
// Folder parts of the executable's path (portable, no Win32).
#include <string>
#include <string_view>

// Up to and including the last backslash or colon; empty without either.
std::wstring ExtractFilePath(std::wstring_view path);
// The same folder without its trailing backslash, unless that backslash
// follows a colon or another backslash (a drive's root keeps it).
std::wstring ExtractFileDir(std::wstring_view path);
