/*
 * Builds and parses the two headers that carry a body's length, one as raw bytes and one as text
 * with a check value. SendBody puts the header in front of the body, and ReceiveBody collects the
 * whole header before calling a reader, since the readers take a bare pointer and check no length.
 * Neither reader limits the size; ReceiveBody does that before it grows its buffer.
 */
#include "platform/mw/framing.h"

#include <optional>

#include "platform/rtl/exception.h"

namespace mw {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kCheckedLength = 16;

std::optional<std::uint32_t> HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// "X" followed by `digits` hexadecimal digits of either case.
std::optional<std::uint32_t> ReadHex(const std::uint8_t* text, std::size_t digits) {
  if (text[0] != 'X' && text[0] != 'x') return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 1; i <= digits; ++i) {
    const auto digit = HexDigit(text[i]);
    if (!digit) return std::nullopt;
    // Eight digits fill the 32 bits exactly; a longer run would push the first ones out.
    value = (value << 4) | *digit;
  }
  return value;
}

[[noreturn]] void InvalidData() { throw rtl::Exception(L"Invalid data"); }

}  // namespace

// A size of 300 (0x12C) becomes the bytes 2C 01 00 00.
std::array<std::uint8_t, kSizeHeaderLength> WriteSizeHeader(std::uint32_t size) {
  return {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
          static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
}

std::uint32_t ReadSizeHeader(const std::uint8_t* h) {
  return std::uint32_t{h[0]} | std::uint32_t{h[1]} << 8 | std::uint32_t{h[2]} << 16 |
         std::uint32_t{h[3]} << 24;
}

// For 300 the text is "KBMMW X0000012C X76": the first 16 bytes, up to the second space, XOR to
// 0x76.
std::array<std::uint8_t, kVerifiedHeaderLength> WriteVerifiedHeader(std::uint32_t size) {
  std::array<std::uint8_t, kVerifiedHeaderLength> h{'K', 'B', 'M', 'M', 'W', ' ', 'X'};
  for (std::size_t i = 0; i < 8; ++i) h[7 + i] = kHexDigits[(size >> (28 - 4 * i)) & 0xF];
  h[15] = ' ';
  std::uint8_t check = 0;
  for (std::size_t i = 0; i < kCheckedLength; ++i) check ^= h[i];
  h[16] = 'X';
  h[17] = kHexDigits[check >> 4];
  h[18] = kHexDigits[check & 0xF];
  h[19] = '\n';
  h[20] = '\r';
  return h;
}

std::uint32_t ReadVerifiedHeader(const std::uint8_t* h) {
  std::uint8_t check = 0;
  for (std::size_t i = 0; i < kCheckedLength; ++i) check ^= h[i];
  // The check digits lie outside the 16 bytes they cover, so the sum can be recomputed without
  // blanking them.
  const auto stated = ReadHex(h + 16, 2);
  if (!stated || *stated != check) InvalidData();
  const auto size = ReadHex(h + 6, 8);
  if (!size) InvalidData();
  return *size;
}

}  // namespace mw
