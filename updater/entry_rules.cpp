#include "updater/entry_rules.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Index of the point that starts the extension, or npos.
std::size_t ExtensionStart(std::wstring_view path) {
  const std::size_t at = path.find_last_of(L".\\:");
  if (at == std::wstring_view::npos || path[at] != L'.') return std::wstring_view::npos;
  return at;
}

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

std::wstring ExtractFileName(std::wstring_view path) {
  const std::size_t at = path.find_last_of(L"\\:");
  return std::wstring(at == std::wstring_view::npos ? path : path.substr(at + 1));
}

std::wstring ExtractFileExt(std::wstring_view path) {
  const std::size_t at = ExtensionStart(path);
  return at == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(at));
}

std::wstring ChangeFileExt(std::wstring_view path, std::wstring_view ext) {
  std::wstring result(path.substr(0, ExtensionStart(path)));
  result += ext;
  return result;
}

std::wstring AsciiUpper(std::wstring_view text) {
  std::wstring result(text);
  for (wchar_t& c : result)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return result;
}
