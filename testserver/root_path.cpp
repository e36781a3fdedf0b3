/*
 * Maps the paths in requests to real files under the root, and lists the root's content as such
 * paths. ResolveInsideRoot first refuses bad entries by their text, then resolves links and checks
 * the real result, since a link inside the root may point elsewhere. ListEntries gathers names
 * through Walk and sorts them.
 */
#include "testserver/root_path.h"

#include <algorithm>
#include <system_error>

#include "platform/rtl/text.h"

namespace testserver {
namespace fs = std::filesystem;
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Folds ASCII letters only; bytes of longer UTF-8 sequences pass unchanged.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Match(std::string_view name, std::string_view mask) {
  // Iterative wildcard match with one backtrack point: linear in practice, no recursion.
  std::size_t n = 0, m = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || Fold(mask[m]) == Fold(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      // The star first stands for no characters; resume remembers where its match began.
      star = m++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // After a mismatch the last star takes one more character and the rest of the mask is tried
      // again. With "aab" and "*ab", the second 'a' fails against 'b', so matching restarts at
      // index 1 and succeeds.
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

// A name the client can hold as one path part: valid UTF-8, no backslash.
bool Listable(const std::string& name) {
  // A backslash in a name would be read as a separator when the client sends the entry back.
  return name.find('\\') == std::string::npos && rtl::ToUtf8(rtl::FromUtf8(name)) == name;
}

void Walk(const fs::path& dir, const std::string& prefix, std::string_view mask, bool recurse,
          bool dirs_only, std::vector<std::string>& dirs, std::vector<std::string>& files) {
  std::error_code ec;
  // A folder that cannot be opened adds no entries, and a failed increment ends only that folder's
  // listing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!Listable(name)) continue;
    // The link itself is examined, not its target, so links are neither listed nor followed and
    // cannot cause endless recursion.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) continue;
    const std::string entry = prefix + name;
    if (fs::is_directory(st)) {
      dirs.push_back(entry);
      if (recurse) Walk(it->path(), entry + "\\", mask, recurse, dirs_only, dirs, files);
    } else if (fs::is_regular_file(st) && !dirs_only && MatchesMask(name, mask)) {
      files.push_back(entry);
    }
  }
}

}  // namespace

fs::path ResolveInsideRoot(const fs::path& root, std::string_view entry) {
  const std::string shown(entry);
  if (entry.empty()) throw RequestError("Empty path");
  if (entry.find('\0') != std::string_view::npos) throw RequestError("Path holds a NUL byte");
  if (IsSeparator(entry[0])) throw RequestError("Absolute path refused: " + shown);
  if (entry.size() >= 2 && entry[1] == ':') throw RequestError("Drive path refused: " + shown);
  fs::path path = root;
  std::size_t start = 0;
  while (start <= entry.size()) {
    std::size_t end = start;
    while (end < entry.size() && !IsSeparator(entry[end])) ++end;
    const std::string_view part = entry.substr(start, end - start);
    if (part == "..") throw RequestError("Path leaves the root: " + shown);
    // Empty and "." steps are dropped, so "a//.\b" becomes a/b under the root.
    if (!part.empty() && part != ".") path /= std::string(part);
    start = end + 1;
  }
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) throw RequestError("File not found: " + shown);
  const std::string& r = root.native();
  const std::string& p = real.native();
  // A shared prefix is not enough: with root "/srv/data", the path "/srv/data2/x" has '2' at index
  // 9, not '/', and is refused. The test of the root's last character covers a root of "/".
  const bool inside = p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 &&
                                 (r.back() == '/' || p[r.size()] == '/'));
  if (!inside) throw RequestError("Path leaves the root: " + shown);
  return real;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (mask.empty() || mask == "*" || mask == "*.*") return true;
  return Match(name, mask);
}

std::vector<std::string> ListEntries(const fs::path& root, std::string_view mask, bool recurse,
                                     bool dirs_only) {
  std::vector<std::string> dirs, files;
  Walk(root, "", mask, recurse, dirs_only, dirs, files);
  // Directory iteration has no fixed order, so sorting makes replies repeatable; separate lists
  // keep folders ahead of files.
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  dirs.insert(dirs.end(), files.begin(), files.end());
  return dirs;
}

}  // namespace testserver
