/*
 * Turns PEM text into raw certificate bytes. ParsePemCertificates goes from each begin marker to
 * the next end marker and hands the text between them to DecodeBase64. That throws on bad data, so
 * one broken block fails the whole call. Text outside the markers is ignored, and input without a
 * block gives an empty list.
 */
#include "platform/tls/pem.h"

#include "platform/rtl/exception.h"

namespace tls {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Four characters carry 24 bits, or three bytes; a shorter last group is finished after the loop.
// For "TWE=" the values 19, 22 and 4 make 18 bits, which give 0x4D and 0x61 and drop two spare
// bits.
std::vector<std::uint8_t> DecodeBase64(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0, padding = 0;
  for (char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = Base64Value(c);
    if (v < 0 || padding > 0) throw rtl::Exception(L"invalid PEM data");
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // One leftover character holds 6 bits, too few for a byte. Padding may be absent, but if present
  // it must complete the group; the limit of two also refuses "====" after a full group.
  if (count == 1 || padding > 2 || (padding > 0 && count + padding != 4))
    throw rtl::Exception(L"invalid PEM data");
  if (count == 2) {
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  if (out.empty()) throw rtl::Exception(L"invalid PEM data");
  return out;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> ParsePemCertificates(std::string_view text) {
  std::vector<std::vector<std::uint8_t>> certs;
  std::size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    const std::size_t body = pos + kBegin.size();
    const std::size_t end = text.find(kEnd, body);
    if (end == std::string_view::npos) throw rtl::Exception(L"invalid PEM data");
    certs.push_back(DecodeBase64(text.substr(body, end - body)));
    pos = end + kEnd.size();
  }
  return certs;
}

}  // namespace tls
