#pragma once
// Parts of a path or entry name, as the updater takes them apart (portable, no Win32).
#include <string>
#include <string_view>

// After the last backslash or colon; the whole entry without either.
std::wstring ExtractFileName(std::wstring_view path);
// From the last point, unless a backslash or colon follows it; else empty.
std::wstring ExtractFileExt(std::wstring_view path);
std::wstring ChangeFileExt(std::wstring_view path, std::wstring_view ext);
// Up to and including the last backslash or colon; empty without either.
std::wstring ExtractFilePath(std::wstring_view path);
// The same folder without its trailing backslash, unless that backslash
// follows a colon or another backslash (a drive's root keeps it).
std::wstring ExtractFileDir(std::wstring_view path);
// Letters a-z to A-Z, nothing else changed.
std::wstring AsciiUpper(std::wstring_view text);
