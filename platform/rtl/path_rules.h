#pragma once
// Pure rules about Windows path text, apart from the calls that use them.
#include <cstddef>
#include <string_view>

namespace rtl {

// Either slash separates the steps of a path.
constexpr bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
// a-z and A-Z only, as drive letters are.
constexpr bool IsAsciiLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// Length of the part no folder can be created for: a drive ("C:", "C:\"), a
// share ("\\server\share", no trailing separator), a leading separator, or
// the "\\?\", "\\?\UNC\" and "\\.\" prefixes with what follows them.
std::size_t RootLength(std::wstring_view path);

}  // namespace rtl
