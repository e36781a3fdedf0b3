#pragma once
// Pure rules about Windows path text, apart from the calls that use them.
#include <cstddef>
#include <string_view>

namespace rtl {

// Length of the part no folder can be created for: a drive ("C:", "C:\"), a
// share ("\\server\share", no trailing separator), a leading separator, or
// the "\\?\", "\\?\UNC\" and "\\.\" prefixes with what follows them.
std::size_t RootLength(std::wstring_view path);

}  // namespace rtl
