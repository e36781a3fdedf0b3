/*
 * Turns settings text into 32-bit integers in one scan from left to right: blanks, sign,
 * hexadecimal prefix, then digits up to the end. The first character that does not fit ends the
 * scan with an empty result, which IniTextToInteger replaces with its fallback.
 */
#include "platform/rtl/int_parse.h"

#include <string>

namespace rtl {
namespace {

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> ParseInteger(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == L' ') ++i;
  bool negative = false;
  // The sign is taken before the prefix, so "-$10" is -16 while "$-10" is refused.
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';

  bool hex = false;
  if (i < text.size() && (text[i] == L'$' || text[i] == L'x' || text[i] == L'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == L'0' &&
             (text[i + 1] == L'x' || text[i + 1] == L'X')) {
    hex = true;
    i += 2;
  }
  // Without this check a lone "-" or "$" would read as 0.
  if (i == text.size()) return std::nullopt;

  // Accumulated in 64 bits: the checks below catch overflow before it can wrap.
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (hex) {
      const int d = HexDigit(text[i]);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(d);
      if (value > 0xFFFFFFFFu) return std::nullopt;
    } else {
      if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[i] - L'0');
      // The negative limit is one larger, so "-2147483648" parses and "2147483648" does not.
      if (value > (negative ? 2147483648u : 2147483647u)) return std::nullopt;
    }
  }
  // Modular: a hexadecimal value keeps its 32 bits, "-" negates them.
  const auto bits = static_cast<std::uint32_t>(value);
  // "$FFFFFFFF" gives -1, and "-$FFFFFFFF" gives 1.
  return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

std::int32_t IniTextToInteger(std::wstring_view text, std::int32_t fallback) {
  std::wstring s(text);
  if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) s.replace(0, 2, L"$");
  return ParseInteger(s).value_or(fallback);
}

}  // namespace rtl
