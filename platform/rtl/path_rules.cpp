/*
 * Measures the root of a path by moving one index over the prefix, then over a server and share or
 * a drive and separator.
 */
#include "platform/rtl/path_rules.h"

namespace rtl {

std::size_t RootLength(std::wstring_view path) {
  std::size_t at = 0;
  bool unc = false;
  // Tested before the shorter "\\?\" prefix, which matches this text too.
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    at = 8;
    unc = true;
  } else if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
    at = 4;
  } else if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    at = 2;
    unc = true;
  }
  if (unc) {
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !IsPathSeparator(path[at])) ++at;
      // Only the separator after the server is counted: "\\srv\share\dir" gives 11.
      if (part == 0 && at < path.size()) ++at;
    }
    return at;
  }
  if (path.size() >= at + 2 && IsAsciiLetter(path[at]) && path[at + 1] == L':') at += 2;
  if (at < path.size() && IsPathSeparator(path[at])) ++at;
  return at;
}

}  // namespace rtl
