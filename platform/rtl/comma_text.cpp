/*
 * Turns a list of strings into one line and back. SplitCommaText walks the text with a single
 * position that ReadQuoted also advances, skipping blanks around entries; JoinCommaText quotes,
 * through NeedsQuotes, what the splitter would otherwise break up or lose. A change to the blank,
 * quote or delimiter rules must therefore hold for both directions.
 */
#include "platform/rtl/comma_text.h"

namespace rtl {
namespace {

constexpr wchar_t kQuote = L'"';
constexpr wchar_t kDelimiter = L',';

bool IsBlank(wchar_t c) { return c <= L' '; }

// Reads a quoted entry starting at text[pos] (the opening quote); an
// unterminated one runs to the end.
std::wstring ReadQuoted(std::wstring_view text, std::size_t& pos) {
  // Reading "a""b",c yields a"b and leaves pos on the comma.
  std::wstring out;
  ++pos;
  while (pos < text.size()) {
    const wchar_t c = text[pos++];
    if (c != kQuote) {
      out += c;
    } else if (pos < text.size() && text[pos] == kQuote) {
      out += kQuote;
      ++pos;
    } else {
      break;
    }
  }
  return out;
}

bool NeedsQuotes(const std::wstring& entry) {
  // Unquoted, a list of one empty entry would join to an empty text and read back as no entries.
  if (entry.empty()) return true;
  for (const wchar_t c : entry) {
    if (IsBlank(c) || c == kQuote || c == kDelimiter) return true;
  }
  return false;
}

}  // namespace

std::vector<std::wstring> SplitCommaText(std::wstring_view text) {
  std::vector<std::wstring> entries;
  std::size_t pos = 0;
  const auto skip_blanks = [&] {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  };
  skip_blanks();
  while (pos < text.size()) {
    if (text[pos] == kQuote) {
      entries.push_back(ReadQuoted(text, pos));
    } else {
      // May take no characters: in a,,b the second comma ends an empty entry, giving a, empty, b.
      const std::size_t start = pos;
      while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != kDelimiter) ++pos;
      entries.emplace_back(text.substr(start, pos - start));
    }
    skip_blanks();
    if (pos < text.size() && text[pos] == kDelimiter) {
      // A delimiter that ends the text still closes one (empty) entry.
      if (pos + 1 == text.size()) entries.emplace_back();
      ++pos;
      skip_blanks();
    }
  }
  return entries;
}

std::wstring JoinCommaText(const std::vector<std::wstring>& entries) {
  std::wstring out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += kDelimiter;
    const std::wstring& entry = entries[i];
    if (!NeedsQuotes(entry)) {
      out += entry;
      continue;
    }
    out += kQuote;
    for (const wchar_t c : entry) {
      if (c == kQuote) out += kQuote;
      out += c;
    }
    out += kQuote;
  }
  return out;
}

}  // namespace rtl
