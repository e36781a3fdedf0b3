/*
 * Splits paths by text alone, with no look at the disk, so a path need not exist. Every cut hangs
 * on the last backslash or colon, and the extension functions share one search, so they agree on
 * where an extension starts.
 */
#include "updater/name_parts.h"

namespace {

std::size_t LastSeparator(std::wstring_view path) { return path.find_last_of(L"\\:"); }

// Index of the point that starts the extension, or npos.
std::size_t ExtensionStart(std::wstring_view path) {
  // Whichever of the three characters comes last decides: in C:\a.b\file that is the backslash, so
  // the point in the folder name starts no extension.
  const std::size_t at = path.find_last_of(L".\\:");
  if (at == std::wstring_view::npos || path[at] != L'.') return std::wstring_view::npos;
  return at;
}

}  // namespace

std::wstring ExtractFileName(std::wstring_view path) {
  const std::size_t at = LastSeparator(path);
  return std::wstring(at == std::wstring_view::npos ? path : path.substr(at + 1));
}

std::wstring ExtractFileExt(std::wstring_view path) {
  const std::size_t at = ExtensionStart(path);
  return at == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(at));
}

std::wstring ChangeFileExt(std::wstring_view path, std::wstring_view ext) {
  // Without an extension the count is npos, which keeps the whole path, and ext is simply
  // appended.
  std::wstring result(path.substr(0, ExtensionStart(path)));
  result += ext;
  return result;
}

std::wstring ExtractFilePath(std::wstring_view path) {
  const std::size_t i = LastSeparator(path);
  return i == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, i + 1));
}

std::wstring ExtractFileDir(std::wstring_view path) {
  const std::size_t i = LastSeparator(path);
  if (i == std::wstring_view::npos) return {};
  const bool keep = path[i] == L':' || i == 0 || path[i - 1] == L'\\' || path[i - 1] == L':';
  return std::wstring(path.substr(0, keep ? i + 1 : i));
}

std::wstring AsciiUpper(std::wstring_view text) {
  std::wstring result(text);
  for (wchar_t& c : result)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return result;
}
