#pragma once
// The run log: time-stamped lines kept in memory, saved once at the end.
#include <string>
#include <vector>

class RunLog {
 public:
  RunLog();

  // Appends the local time stamp, ": " and the text, unchanged.
  void Add(const std::wstring& text);
  const std::vector<std::wstring>& Lines() const { return lines_; }

  // Replaces the file with every line and CR LF, in the ANSI code page (with
  // a byte-order mark only when that is UTF-8). Raises rtl::Exception.
  void SaveToFile(const std::wstring& path) const;

 private:
  std::vector<std::wstring> lines_;
  wchar_t time_separator_;
};
