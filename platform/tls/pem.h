#pragma once
// PEM text -> DER certificates.
#include <cstdint>
#include <string_view>
#include <vector>

namespace tls {

// The DER bytes of every "CERTIFICATE" block, in file order; other blocks are
// skipped. Throws rtl::Exception on a broken block.
std::vector<std::vector<std::uint8_t>> ParsePemCertificates(std::string_view text);

}  // namespace tls
