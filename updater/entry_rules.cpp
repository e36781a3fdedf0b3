#include "updater/entry_rules.h"

#include "updater/name_parts.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

}  // namespace

bool IsInsideProgramFolder(std::wstring_view entry) {
  if (!entry.empty() && IsSeparator(entry[0])) return false;
  if (entry.size() >= 2 && IsAsciiLetter(entry[0]) && entry[1] == L':') return false;
  std::size_t begin = 0;
  while (begin <= entry.size()) {
    std::size_t end = begin;
    while (end < entry.size() && !IsSeparator(entry[end])) ++end;
    if (entry.substr(begin, end - begin) == L"..") return false;
    begin = end + 1;
  }
  return true;
}

bool PassesWorkstationRule(std::wstring_view entry, std::wstring_view computer_name) {
  if (entry.size() < 4 || AsciiUpper(entry.substr(entry.size() - 4)) != L".DEF") return true;
  std::wstring mark;
  mark.reserve(computer_name.size() + 2);
  mark += L'(';
  mark += computer_name;
  mark += L')';
  return entry.find(mark) != std::wstring_view::npos;
}
