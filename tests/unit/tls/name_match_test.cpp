#include "platform/tls/name_match.h"

#include <gtest/gtest.h>

#include "platform/tls/tls_engine.h"

namespace tls {
namespace {

constexpr unsigned kAll = vsnIP | vsnDNS | vsnURI;

AltName Dns(std::string v) { return {AltNameKind::Dns, std::move(v)}; }
AltName Uri(std::string v) { return {AltNameKind::Uri, std::move(v)}; }
AltName Ip(std::initializer_list<int> bytes) {
  std::string v;
  for (int b : bytes) v += static_cast<char>(b);
  return {AltNameKind::Ip, v};
}

TEST(ParseIpLiteral, ReadsBothFamiliesAndRejectsOtherText) {
  struct Case {
    const char* text;
    std::vector<std::uint8_t> bytes;  // empty: not an IP literal
  };
  const std::vector<std::uint8_t> loop6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<std::uint8_t> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
  const std::vector<std::uint8_t> full = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0,    2,
                                          0,    3,    0,    4,    0, 5, 0xab, 0xcd};
  const Case cases[] = {
      {"127.0.0.1", {127, 0, 0, 1}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"::1", loop6},
      {"[::1]", loop6},
      {"::ffff:1.2.3.4", mapped},
      {"2001:db8:1:2:3:4:5:ABCD", full},
      {"::", std::vector<std::uint8_t>(16, 0)},
      {"256.0.0.1", {}},
      {"1.2.3", {}},
      {"1.2.3.4.", {}},
      {"1.2.3.4.5", {}},
      {"localhost", {}},
      {"1:2:3:4:5:6:7:8:9", {}},
      {"1::2::3", {}},
      {"1:2:3:4:5:6:7:8:", {}},
      {":1:2:3:4:5:6:7", {}},
      {"12345::1", {}},
      {"[::1", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const auto got = ParseIpLiteral(c.text);
    if (c.bytes.empty()) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.bytes) << c.text;
    }
  }
}

TEST(HostMatches, FollowsTheNameRules) {
  struct Case {
    const char* host;
    std::vector<AltName> names;
    unsigned forms;
    bool match;
  };
  const Case cases[] = {
      // IP literals: byte for byte against iPAddress entries only.
      {"127.0.0.1", {Ip({127, 0, 0, 1})}, kAll, true},
      {"127.0.0.2", {Ip({127, 0, 0, 1})}, kAll, false},
      {"127.0.0.1", {Dns("127.0.0.1")}, kAll, false},
      {"::1", {Ip({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}, kAll, true},
      {"[::1]", {Ip({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}, kAll, true},
      {"::ffff:127.0.0.1", {Ip({127, 0, 0, 1})}, kAll, false},
      {"127.0.0.1", {Dns("*.0.0.1")}, kAll, false},
      // DNS names: case, trailing dot.
      {"localhost", {Dns("localhost")}, kAll, true},
      {"LocalHost", {Dns("localhost")}, kAll, true},
      {"localhost.", {Dns("LOCALHOST")}, kAll, true},
      {"localhost", {Dns("localhost.")}, kAll, true},
      {"otherhost", {Dns("localhost")}, kAll, false},
      {"localhost", {Ip({127, 0, 0, 1})}, kAll, false},
      // Wildcards: the whole leftmost label, one label deep, two labels after.
      {"srv.example.com", {Dns("*.example.com")}, kAll, true},
      {"SRV.Example.Com.", {Dns("*.example.com")}, kAll, true},
      {"a.b.example.com", {Dns("*.example.com")}, kAll, false},
      {"example.com", {Dns("*.example.com")}, kAll, false},
      {"srv.example.com", {Dns("s*.example.com")}, kAll, false},
      {"srv.example.com", {Dns("srv.*.com")}, kAll, false},
      {"srv.com", {Dns("*.com")}, kAll, false},
      {"x.y.example.com", {Dns("*.*.example.com")}, kAll, false},
      {"*.example.com", {Dns("*.example.com")}, kAll, false},
      // URIs name their host; no wildcard there.
      {"files.example.com", {Uri("https://files.example.com:3034/path")}, kAll, true},
      {"files.example.com", {Uri("tvs://user@FILES.example.com")}, kAll, true},
      {"127.0.0.1", {Uri("https://127.0.0.1/")}, kAll, true},
      {"::1", {Uri("https://[::1]:3034/")}, kAll, true},
      {"files.example.com", {Uri("files.example.com")}, kAll, false},
      {"files.example.com", {Uri("https://*.example.com/")}, kAll, false},
      {"other.example.com", {Uri("https://files.example.com/")}, kAll, false},
      // Only the forms that are switched on count.
      {"127.0.0.1", {Ip({127, 0, 0, 1})}, vsnDNS | vsnURI, false},
      {"localhost", {Dns("localhost")}, vsnIP | vsnURI, false},
      {"files.example.com", {Uri("https://files.example.com/")}, vsnIP | vsnDNS, false},
      {"localhost", {Dns("localhost")}, 0, false},
      // Any one matching entry is enough; nothing matches an empty host.
      {"localhost", {Ip({127, 0, 0, 1}), Dns("other"), Dns("localhost")}, kAll, true},
      {"", {Dns("")}, kAll, false},
      {".", {Dns(".")}, kAll, false},
      {"localhost", {}, kAll, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostMatches(c.host, c.names, c.forms), c.match)
        << c.host << " against " << (c.names.empty() ? std::string("nothing") : c.names[0].Value);
  }
}

}  // namespace
}  // namespace tls
