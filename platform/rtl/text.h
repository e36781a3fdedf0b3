#pragma once
// UTF-8 <-> std::wstring (UTF-16 on Windows, UTF-32 elsewhere). Invalid input
// becomes U+FFFD; nothing throws.
#include <string>
#include <string_view>

namespace rtl {

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

}  // namespace rtl
