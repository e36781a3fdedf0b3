#pragma once
// Integers as the settings file holds them: decimal, or hexadecimal after
// "$", "x", "X", "0x" or "0X"; 32 bits.
#include <cstdint>
#include <optional>
#include <string_view>

namespace rtl {

// Leading blanks, one optional sign, then the number; nothing may follow.
// A hexadecimal value with its top bit set is the negative number of those
// 32 bits. Empty when the text is not such a number.
std::optional<std::int32_t> ParseInteger(std::wstring_view text);

// The settings file's reading: a leading "0x"/"0X" of a longer text becomes
// "$", then ParseInteger; an unreadable text gives `fallback`.
std::int32_t IniTextToInteger(std::wstring_view text, std::int32_t fallback);

}  // namespace rtl
