#pragma once
// What the file pass decides for one listed file (portable, no Win32).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mw/file_status.h"
#include "platform/rtl/datetime.h"

// 1 January 1900: the last-write time of a missing local copy.
inline constexpr rtl::DateTime kNoLocalTime = 2;

// Equal size and last-write time to the millisecond. Never throws: a time that
// cannot be compared counts as changed.
bool IsUpToDate(std::int64_t local_size, rtl::DateTime local_write_time,
                const mw::FileStatus& remote);
// Whether all three of the service's times can be set on a file.
bool StatusTimesFit(const mw::FileStatus& remote);
// The updater's own executable's backup: its path without the extension, "-",
// the stamp and the extension, in the same folder.
std::wstring BackupPath(std::wstring_view path, std::wstring_view stamp);
