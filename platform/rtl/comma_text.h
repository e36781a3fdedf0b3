#pragma once
// Comma text: a list written as one line. Entries are separated by commas, or
// by blanks and control characters outside double quotes; a quoted entry
// doubles its inner quotes.
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

std::vector<std::wstring> SplitCommaText(std::wstring_view text);
// Quotes each entry that would not read back as itself, so every list round-trips.
std::wstring JoinCommaText(const std::vector<std::wstring>& entries);

}  // namespace rtl
