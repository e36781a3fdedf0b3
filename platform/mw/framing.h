#pragma once
// The two transmission headers that precede every message body.
#include <array>
#include <cstddef>
#include <cstdint>

namespace mw {

constexpr std::size_t kSizeHeaderLength = 4;
constexpr std::size_t kVerifiedHeaderLength = 21;
// Largest body that can be framed: the size is a 32-bit signed count.
constexpr std::size_t kMaxFrameBody = 0x7FFFFFFF;

// Size header (TLS mode): the size, least significant byte first.
std::array<std::uint8_t, kSizeHeaderLength> WriteSizeHeader(std::uint32_t size);
std::uint32_t ReadSizeHeader(const std::uint8_t* header);

// Verified header (plain mode): "KBMMW X" + 8 upper-case hex digits + " X" +
// 2 hex digits of the XOR of the first 16 bytes + LF + CR.
std::array<std::uint8_t, kVerifiedHeaderLength> WriteVerifiedHeader(std::uint32_t size);
// Throws rtl::Exception(L"Invalid data") on a bad check value or size.
std::uint32_t ReadVerifiedHeader(const std::uint8_t* header);

}  // namespace mw
