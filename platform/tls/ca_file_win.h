#pragma once
// The trusted roots of a PEM file named by the CAFile setting.
#include <cstdint>
#include <string>
#include <vector>

namespace tls {

// Throws rtl::Exception when the file cannot be read or holds no certificate.
std::vector<std::vector<std::uint8_t>> ReadCaFile(const std::wstring& path);

}  // namespace tls
