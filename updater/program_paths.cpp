/*
 * Cuts the folder out of a path at its last backslash or colon, by text alone.
 */
#include "updater/program_paths.h"

namespace {

std::size_t LastSeparator(std::wstring_view path) { return path.find_last_of(L"\\:"); }

}  // namespace

std::wstring ExtractFilePath(std::wstring_view path) {
  const std::size_t i = LastSeparator(path);
  return i == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, i + 1));
}

std::wstring ExtractFileDir(std::wstring_view path) {
  const std::size_t i = LastSeparator(path);
  if (i == std::wstring_view::npos) return {};
  // A separator at index 0 is kept, and testing that first stops path[i - 1] from reading before
  // the text.
  const bool keep = path[i] == L':' || i == 0 || path[i - 1] == L'\\' || path[i - 1] == L':';
  return std::wstring(path.substr(0, keep ? i + 1 : i));
}
