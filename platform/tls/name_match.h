#pragma once
// Does a server certificate's subjectAltName name the host the client dialled?
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tls {

enum class AltNameKind { Dns, Ip, Uri };

struct AltName {
  AltNameKind Kind;
  // Dns, Uri: the text as in the certificate. Ip: the 4 or 16 address bytes.
  std::string Value;
};

// The 4 (IPv4) or 16 (IPv6) bytes of an IP literal ("[::1]" allowed); empty
// when `host` is not one.
std::optional<std::vector<std::uint8_t>> ParseIpLiteral(std::string_view host);

// True when one of `names` names `host` in a form `forms` allows (bits of
// ServerNameForm). An IP literal matches only iPAddress entries, byte for byte.
bool HostMatches(std::string_view host, const std::vector<AltName>& names, unsigned forms);

}  // namespace tls
