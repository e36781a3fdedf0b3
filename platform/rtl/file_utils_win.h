#pragma once
// File and folder helpers over Win32 for the update pass.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/rtl/datetime.h"

namespace rtl {

// A folder of that name does not count; a file held open by another process does.
bool FileExists(const std::wstring& path);
// A link that leads to a folder counts.
bool DirectoryExists(const std::wstring& path);
// Creates the folder and every missing one above it, outermost first; one
// trailing separator is ignored. Never raises.
bool ForceDirectories(const std::wstring& path);

struct LocalFileInfo {
  std::int64_t Size = 0;
  DateTime LastWriteTime = 0;  // UTC, whole milliseconds
};
// Opens the file for reading with no sharing; empty when it cannot be opened.
std::optional<LocalFileInfo> ReadLocalFileInfo(const std::wstring& path);

// Raises rtl::Exception when the path is too long (248 characters or more
// without the \\?\ prefix), blank, holds characters a path may not hold, or
// names a missing folder or file.
void CheckFilePathForTimes(const std::wstring& path);

struct FileTimesUtc {
  DateTime LastWrite = 0, Creation = 0, LastAccess = 0;
};
// Sets the last-write, creation and last-access time, in that order, through
// one open of the file; each step first checks the path (raising as above)
// and raises for a value no file time can hold, leaving the earlier times
// set. A file that cannot be opened or a refused SetFileTime is not reported.
void SetFileTimesUtc(const std::wstring& path, const FileTimesUtc& times);

// True when `path`, resolved by GetFullPathNameW, is `folder` itself or lies
// below it (letter case ignored). `folder` may end with a separator.
bool IsPathInsideFolder(const std::wstring& path, const std::wstring& folder);

// Gives `download` the name `target` in one step that replaces the old copy
// (same volume): until then the old copy is whole and in place. Raises
// rtl::Exception with the system's text when the move is refused (the file is
// held open without sharing, a folder stands there); both files then stay.
void ReplaceWithDownload(const std::wstring& download, const std::wstring& target);
// For a running executable, which can be renamed but not replaced: renames it
// to `backup`, moves the download in, and renames the backup back when that
// move fails. Raises as above; the download then stays where it was.
void ReplaceRunningFile(const std::wstring& download, const std::wstring& target,
                        const std::wstring& backup);

}  // namespace rtl
