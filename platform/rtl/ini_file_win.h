#pragma once
// A settings file read and written key by key through the system's
// private-profile functions.
#include <cstdint>
#include <string>

namespace rtl {

class IniFile {
 public:
  // Only stores the path; no file is touched.
  explicit IniFile(std::wstring file_name);
  // Asks the system to flush its cached copy of the file.
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  const std::wstring& FileName() const { return file_name_; }

  // At most 2047 characters; a key present with an empty value reads as empty.
  std::wstring ReadString(const std::wstring& section, const std::wstring& key,
                          const std::wstring& fallback) const;
  // Unreadable or empty text gives `fallback`.
  std::int32_t ReadInteger(const std::wstring& section, const std::wstring& key,
                           std::int32_t fallback) const;
  bool ReadBool(const std::wstring& section, const std::wstring& key, bool fallback) const;

  // Each writes its key at once; raise rtl::Exception when the system refuses.
  void WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value);
  void WriteInteger(const std::wstring& section, const std::wstring& key, std::int32_t value);
  void WriteBool(const std::wstring& section, const std::wstring& key, bool value);

  void UpdateFile() noexcept;

 private:
  std::wstring file_name_;
};

}  // namespace rtl
