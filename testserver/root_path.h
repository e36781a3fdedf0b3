#pragma once
// Requests name files by service paths; none may lead outside the served root.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testserver {

// A request the service refuses; the text goes into the error reply.
struct RequestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The real path that `entry` (parts joined by '\' or '/') names under `root`,
// itself a real path. Throws RequestError for an empty, absolute or drive path,
// a ".." step, a NUL byte, a missing file, or a real path outside the root.
std::filesystem::path ResolveInsideRoot(const std::filesystem::path& root, std::string_view entry);

// '*' and '?' wildcards, letters a-z folded; "*.*" matches every name.
bool MatchesMask(std::string_view name, std::string_view mask);

// Every folder, then every file, under `root` (sorted, parts joined by '\',
// UTF-8). Symbolic links are not listed; the mask applies to files only.
std::vector<std::string> ListEntries(const std::filesystem::path& root, std::string_view mask,
                                     bool recurse, bool dirs_only);

}  // namespace testserver
