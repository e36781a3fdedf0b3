/*
 * Loads a whole PEM file into memory and has ParsePemCertificates split it into certificates. The
 * exceptions thrown here carry the file's path, and a file that yields an empty list is refused
 * like one that cannot be opened.
 */
#include "platform/tls/ca_file_win.h"

#include <windows.h>

#include "platform/rtl/exception.h"
#include "platform/rtl/handle_win.h"
#include "platform/rtl/win_error_win.h"
#include "platform/tls/pem.h"

namespace tls {
namespace {

// A CA bundle is a few hundred kilobytes at most.
constexpr LONGLONG kMaxSize = 16 << 20;

std::string ReadSmallFile(const std::wstring& path) {
  rtl::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) rtl::RaiseLastError(L"CA file " + path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size)) rtl::RaiseLastError(L"CA file " + path);
  // Checked before the allocation, so a wrongly named huge file costs no memory; the 16 MiB limit
  // also makes the size fit the DWORD passed to ReadFile.
  if (size.QuadPart > kMaxSize) throw rtl::Exception(L"CA file " + path + L": too large");
  std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  // An empty file skips the read and reaches the parser as empty text.
  if (!text.empty() &&
      (!ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr) ||
       got != text.size()))
    rtl::RaiseLastError(L"CA file " + path);
  return text;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> ReadCaFile(const std::wstring& path) {
  const std::string text = ReadSmallFile(path);
  std::vector<std::vector<std::uint8_t>> certs;
  try {
    certs = ParsePemCertificates(text);
  } catch (const rtl::Exception& e) {
    // The parser sees only the text, so the path is added here.
    throw rtl::Exception(L"CA file " + path + L": " + e.Message());
  }
  if (certs.empty()) throw rtl::Exception(L"CA file " + path + L": no certificate found");
  return certs;
}

}  // namespace tls
