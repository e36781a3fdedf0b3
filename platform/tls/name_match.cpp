/*
 * Decides whether a certificate's alternative names cover the host that was asked for. HostMatches
 * first settles whether the host is an IP address or a DNS name, then returns true at the first
 * entry that fits and whose form the caller enabled. Addresses are compared as bytes, so two
 * spellings of one address agree, and DNS names in lower case without a final dot. A URI entry is
 * cut down to its host and then compared in the same two ways.
 */
#include "platform/tls/name_match.h"

#include <algorithm>

#include "platform/tls/tls_engine.h"

namespace tls {
namespace {

std::optional<std::vector<std::uint8_t>> ParseIpv4(std::string_view s) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    // Four digits are enough for the check below to see that a part is too long, and too few to
    // overflow value.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(value));
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes before "::" go to head and those after it to tail, and zeros fill the middle up to 16
// bytes. "fe80::1" gives FE 80, twelve zeros, then 00 01.
std::optional<std::vector<std::uint8_t>> ParseIpv6(std::string_view s) {
  std::vector<std::uint8_t> head, tail;
  bool seen_gap = false;
  std::size_t i = 0;
  if (s.substr(0, 2) == "::") {
    seen_gap = true;
    i = 2;
  } else if (!s.empty() && s[0] == ':') {
    return std::nullopt;
  }
  while (i < s.size()) {
    auto& out = seen_gap ? tail : head;
    // An IPv4 tail takes the last 32 bits.
    const std::size_t colon = s.find(':', i);
    const std::string_view group =
        s.substr(i, colon == std::string_view::npos ? s.npos : colon - i);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      const auto v4 = ParseIpv4(group);
      if (!v4) return std::nullopt;
      out.insert(out.end(), v4->begin(), v4->end());
      i = s.size();
      break;
    }
    // An empty group here means a third colon in a row, as in "1:::2".
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : group) {
      const int h = HexValue(c);
      if (h < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(h);
    }
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    if (colon == std::string_view::npos) {
      i = s.size();
      break;
    }
    i = colon + 1;
    if (i < s.size() && s[i] == ':') {
      // With two gaps the number of zeros in each would be unknown.
      if (seen_gap) return std::nullopt;
      seen_gap = true;
      ++i;
    } else if (i == s.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  const std::size_t total = head.size() + tail.size();
  // A gap must stand for at least one 16-bit group, so at most 14 bytes may be written out beside
  // it.
  if (seen_gap ? total > 14 : total != 16) return std::nullopt;
  head.resize(16 - tail.size(), 0);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string CanonicalDns(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

// The host must already be in CanonicalDns form; only the pattern is converted here.
bool DnsNameMatches(const std::string& host, std::string_view pattern_text, bool allow_wildcard) {
  const std::string pattern = CanonicalDns(pattern_text);
  if (host.empty() || pattern.empty()) return false;
  if (pattern.compare(0, 2, "*.") != 0) return pattern == host;
  if (!allow_wildcard) return false;
  // The wildcard stands for one whole label, and needs two labels after it.
  const std::string_view rest = std::string_view(pattern).substr(1);  // ".example.com"
  // The search starts past the leading dot, so "*.com" leaves ".com", has no second dot and
  // matches nothing.
  if (rest.find('.', 1) == std::string_view::npos) return false;
  if (rest.find('*') != std::string_view::npos) return false;
  const std::size_t dot = host.find('.');
  if (dot == 0 || dot == std::string::npos) return false;
  return std::string_view(host).substr(dot) == rest;
}

// The host of "scheme://[userinfo@]host[:port][/...]"; empty when none.
std::string_view UriHost(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  std::string_view authority = uri.substr(scheme_end + 3);
  // Cut first, so that an "@" or ":" in the path or query is not read as part of the authority.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    // The brackets stay on for ParseIpLiteral, and the colons inside them are not taken for a
    // port.
    return close == std::string_view::npos ? std::string_view{} : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ParseIpLiteral(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return ParseIpv6(host.substr(1, host.size() - 2));
  if (host.find(':') != std::string_view::npos) return ParseIpv6(host);
  return ParseIpv4(host);
}

bool HostMatches(std::string_view host, const std::vector<AltName>& names, unsigned forms) {
  const auto ip = ParseIpLiteral(host);
  const std::string dns = ip ? std::string() : CanonicalDns(host);
  // Without the "*" test a host of "*.example.com" would match a wildcard entry, its star passing
  // for an ordinary label.
  if (!ip && (dns.empty() || dns.find('*') != std::string::npos)) return false;
  for (const AltName& name : names) {
    switch (name.Kind) {
      case AltNameKind::Ip:
        // The size test comes first because std::equal reads as many bytes from the entry as ip
        // holds; it also keeps IPv4 and IPv6 apart.
        if ((forms & vsnIP) && ip && name.Value.size() == ip->size() &&
            std::equal(ip->begin(), ip->end(), name.Value.begin(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
          return true;
        break;
      case AltNameKind::Dns:
        // An address never matches a DNS entry, even one spelled with the same digits.
        if ((forms & vsnDNS) && !ip && DnsNameMatches(dns, name.Value, true)) return true;
        break;
      case AltNameKind::Uri: {
        if (!(forms & vsnURI)) break;
        const std::string_view uri_host = UriHost(name.Value);
        if (uri_host.empty()) break;
        if (ip) {
          // Brackets make no difference, since both sides are parsed to bytes.
          if (ParseIpLiteral(uri_host) == ip) return true;
        } else if (!ParseIpLiteral(uri_host) && DnsNameMatches(dns, uri_host, false)) {
          return true;
        }
        break;
      }
    }
  }
  return false;
}

}  // namespace tls
