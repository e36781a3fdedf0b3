/*
 * Answers questions about files and folders, creates folders, sets file times and swaps downloaded
 * files into place through Win32. The path and value checks raise rtl::Exception, while the
 * lookups report failure through their return value. SetFileTimesUtc runs CheckFilePathForTimes,
 * which builds on DirectoryExists and FileExists, before each time it sets. The two replace
 * functions differ in whether the target can be overwritten directly or must first be renamed
 * away.
 */
#include "platform/rtl/file_utils_win.h"

#include <windows.h>

#include <string_view>

#include "platform/rtl/exception.h"
#include "platform/rtl/handle_win.h"
#include "platform/rtl/path_rules.h"
#include "platform/rtl/system_time_win.h"
#include "platform/rtl/win_error_win.h"

namespace rtl {
namespace {

constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
// Longest path (without the extended prefix) the time setters accept.
constexpr std::size_t kMaxShortPath = MAX_PATH - 12;

bool HasExtendedPrefix(std::wstring_view path) { return path.starts_with(kExtendedPrefix); }

bool ForceFolder(const std::wstring& dir) {
  // Recursion stops at the root or at the first folder that exists; for C:\a\b\c with just C:\a
  // present, C:\a\b is made first, then C:\a\b\c itself.
  if (dir.size() <= RootLength(dir) || DirectoryExists(dir)) return true;
  const std::size_t sep = dir.find_last_of(L"\\/");
  if (sep != std::wstring::npos && sep > 0 && !ForceFolder(dir.substr(0, sep))) return false;
  // The second look accepts a folder that another process created in the meantime, which makes
  // CreateDirectoryW fail.
  return CreateDirectoryW(dir.c_str(), nullptr) || DirectoryExists(dir);
}

std::wstring FullPath(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return {};
    // On success the count leaves out the terminator and is below the buffer size; otherwise it is
    // the size needed, terminator included, and the loop retries with that.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n);
  }
}

bool EqualIgnoreCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool HasDotStep(std::wstring_view path) {
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = begin;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    const std::wstring_view step = path.substr(begin, end - begin);
    // Compares whole steps, so a name such as ..data does not count.
    if (step == L"." || step == L"..") return true;
    begin = end + 1;
  }
  return false;
}

FILETIME ToFileTime(DateTime value) {
  // A value that passes has ticks of zero or more, so the unsigned cast and the split into two
  // halves keep it intact.
  if (!FitsFileTime(value))
    throw Exception(L"The date-time value cannot be made into a file time: " +
                    std::to_wstring(value));
  const auto ticks = static_cast<std::uint64_t>(DateTimeToFileTicks(value));
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

}  // namespace

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
  // Files held open in a way that hides their attributes are still listed.
  WIN32_FIND_DATAW data;
  const FindHandle find(FindFirstFileW(path.c_str(), &data));
  return find && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  // The attributes read so far describe the link itself. Opening it without
  // FILE_FLAG_OPEN_REPARSE_POINT follows it to its target, and FILE_FLAG_BACKUP_SEMANTICS is what
  // lets CreateFileW open a folder.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  // A link counts only when it leads to a folder.
  FileHandle target(CreateFileW(path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  return target && GetFileInformationByHandle(target.Get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const std::wstring& path) {
  try {
    std::wstring dir = path;
    if (!dir.empty() && IsPathSeparator(dir.back())) dir.pop_back();
    if (dir.empty()) return false;
    return ForceFolder(dir);
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<LocalFileInfo> ReadLocalFileInfo(const std::wstring& path) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  // Size and time in one call while the handle keeps the file from changing:
  // cheaper than asking the handle twice.
  WIN32_FILE_ATTRIBUTE_DATA data;
  SYSTEMTIME st;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      !FileTimeToSystemTime(&data.ftLastWriteTime, &st))
    return std::nullopt;
  // The high half is widened before the shift, or sizes from 4 GB up would be lost: high 1 and low
  // 0 give 4,294,967,296.
  const std::int64_t size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  try {
    return LocalFileInfo{size, EncodeDateTime(PartsFromSystemTime(st))};
  } catch (const Exception&) {
    return std::nullopt;  // a time past year 9999: counts as unreadable, so it is fetched
  }
}

void CheckFilePathForTimes(const std::wstring& path) {
  const bool extended = HasExtendedPrefix(path);
  if (!extended && path.size() >= kMaxShortPath)
    throw Exception(L"The path is too long (" + std::to_wstring(path.size()) + L" characters): " +
                    path);
  if (path.find_first_not_of(L" \t\r\n\v\f") == std::wstring::npos)
    throw Exception(L"The path is empty");
  // The prefix itself holds a question mark, which the scan below refuses, so the scan starts
  // behind it.
  const std::size_t start = extended ? kExtendedPrefix.size() : 0;
  for (std::size_t i = start; i < path.size(); ++i) {
    const wchar_t c = path[i];
    // Accepts the colon in C:\x but not the second one in C:\x:y.
    const bool drive_colon = c == L':' && i == start + 1 && IsAsciiLetter(path[start]);
    if (c < 32 || (c == L':' && !drive_colon) ||
        std::wstring_view(L"\"<>|*?").find(c) != std::wstring_view::npos)
      throw Exception(L"The path holds characters a path may not hold: " + path);
  }
  const std::size_t sep = path.find_last_of(L"\\/");
  if (sep != std::wstring::npos && sep >= start) {
    // The separator stays on, because C: alone means the current folder of that drive and not its
    // root.
    std::wstring folder = path.substr(0, sep + 1);
    if (!DirectoryExists(folder)) throw Exception(L"The folder does not exist: " + folder);
  }
  if (!FileExists(path)) throw Exception(L"The file does not exist: " + path);
}

void SetFileTimesUtc(const std::wstring& path, const FileTimesUtc& times) {
  enum Step { kWrite, kCreation, kAccess };
  // Indexed by Step, so this order has to match the enum.
  const DateTime values[] = {times.LastWrite, times.Creation, times.LastAccess};
  FileHandle file;
  for (const Step step : {kWrite, kCreation, kAccess}) {
    CheckFilePathForTimes(path);
    const FILETIME ft = ToFileTime(values[step]);
    // One open serves the three steps.
    if (step == kWrite)
      file.Reset(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Without a handle the later steps still run their checks, so a bad path or value raises even
    // then.
    if (!file) continue;
    SetFileTime(file.Get(), step == kCreation ? &ft : nullptr, step == kAccess ? &ft : nullptr,
                step == kWrite ? &ft : nullptr);
  }
}

bool IsPathInsideFolder(const std::wstring& path, const std::wstring& folder) {
  const std::wstring full = FullPath(path);
  std::wstring base = FullPath(folder);
  if (full.empty() || base.empty()) return false;
  while (!base.empty() && IsPathSeparator(base.back())) base.pop_back();
  if (EqualIgnoreCase(full, base)) return true;
  // The character after the folder must be a separator: with folder C:\app, C:\app2\x has a 2
  // there and is outside.
  if (full.size() <= base.size() || !IsPathSeparator(full[base.size()]) ||
      !EqualIgnoreCase(std::wstring_view(full).substr(0, base.size()), base))
    return false;
  // Wine folds a "...\" step into a literal "..\" that its file lookup then
  // follows upwards: a resolved path must hold no dot steps at all.
  return !HasDotStep(std::wstring_view(full).substr(base.size()));
}

void ReplaceWithDownload(const std::wstring& download, const std::wstring& target) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy
  // and delete.
  if (!MoveFileExW(download.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    RaiseLastError(L"Cannot move " + download + L" to " + target);
}

void ReplaceRunningFile(const std::wstring& download, const std::wstring& target,
                        const std::wstring& backup) {
  // MoveFileW does not overwrite, so an existing backup makes this fail with nothing changed yet.
  if (!MoveFileW(target.c_str(), backup.c_str()))
    RaiseLastError(L"Cannot move " + target + L" to " + backup);
  if (MoveFileExW(download.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return;
  // Saved now, because the move back would overwrite the error that the exception has to report.
  const DWORD error = GetLastError();
  MoveFileW(backup.c_str(), target.c_str());
  RaiseError(L"Cannot move " + download + L" to " + target, error);
}

}  // namespace rtl
