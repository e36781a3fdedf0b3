/*
 * Decides from values alone whether a listed file matches its local copy, whether its times can be
 * set, and how a backup is named; the caller does the file work.
 */
#include "updater/file_rules.h"

#include "updater/name_parts.h"

bool IsUpToDate(std::int64_t local_size, rtl::DateTime local_write_time,
                const mw::FileStatus& remote) {
  if (local_size != static_cast<std::int64_t>(remote.Size)) return false;
  // Tested before the conversion, so an out-of-range time means "changed".
  if (!rtl::FitsFileTime(local_write_time) || !rtl::FitsFileTime(remote.ModifyTime)) return false;
  // To the millisecond, as local times are kept.
  return rtl::DateTimeToMilliseconds(local_write_time) ==
         rtl::DateTimeToMilliseconds(remote.ModifyTime);
}

bool StatusTimesFit(const mw::FileStatus& remote) {
  return rtl::FitsFileTime(remote.ModifyTime) && rtl::FitsFileTime(remote.CreateTime) &&
         rtl::FitsFileTime(remote.AccessTime);
}

std::wstring BackupPath(std::wstring_view path, std::wstring_view stamp) {
  std::wstring backup = ChangeFileExt(path, L"");
  backup += L'-';
  backup += stamp;
  backup += ExtractFileExt(path);
  return backup;
}
