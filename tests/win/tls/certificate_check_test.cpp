// The certificate check alone, on certificates read from files: which roots
// anchor a chain, and when the system's root store is consulted at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/tls/ca_file_win.h"
#include "platform/tls/certificate_check_win.h"
#include "tls_test_env.h"

namespace {

using tls_test::CertsDir;
using tls_test::WinePath;

// Yields each certificate in the named PEM file as a DER byte vector. A file may hold several, so
// callers that want a single one must pick it, as Leaf does.
std::vector<std::vector<std::uint8_t>> Pem(const std::string& name) {
  return tls::ReadCaFile(WinePath(CertsDir() + "/" + name + ".pem"));
}

// Takes the first certificate of the file. A file that yields none makes at(0) throw
// std::out_of_range, and bytes that Windows cannot decode give the rtl::Exception. The context
// keeps its own copy of the encoding, so der may go out of scope here.
tls::CertContext Leaf(const std::string& name) {
  const auto der = Pem(name).at(0);
  tls::CertContext cert(
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
  if (!cert) throw rtl::Exception(L"cannot decode " + rtl::FromUtf8(name));
  return cert;
}

TEST(CertificateCheck, SystemRootsOnlyWhenTheExtraRootsDoNotAnchor) {
  struct Case {
    const char* cert;
    std::vector<const char*> roots;
    const wchar_t* host;
    std::wstring error;  // empty: accepted
    // Expected growth of the system root store counter: true means exactly one use, false means
    // none.
    bool uses_system;
  };
  const Case cases[] = {
      {"server", {"ca"}, L"127.0.0.1", L"", false},
      {"server-rsa", {"rogue-ca", "ca"}, L"localhost", L"", false},
      // Faults of a chain that the extra roots anchor are final: the system's
      // roots cannot change them.
      {"expired", {"ca"}, L"127.0.0.1", L"certificate expired", false},
      {"other", {"ca"}, L"localhost", L"name mismatch: certificate does not name localhost", false},
      {"server",
       {"ca"},
       L"127.0.0.2",
       L"name mismatch: certificate does not name 127.0.0.2",
       false},
      {"rogue", {"ca"}, L"localhost", L"untrusted root", true},
      {"selfsigned", {"ca"}, L"localhost", L"untrusted root", true},
      {"server", {"rogue-ca"}, L"127.0.0.1", L"untrusted root", true},
      {"server", {}, L"127.0.0.1", L"untrusted root", true},
      // Untrusted wins over expired when nothing anchors the chain.
      {"expired", {}, L"127.0.0.1", L"untrusted root", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " " + rtl::ToUtf8(c.host));
    tls::CertificateRule rule;
    for (const char* root : c.roots) {
      // A root file can hold several certificates, so all of them are appended. The second case
      // lists rogue-ca before ca, so the root that matches is not the first one offered.
      auto ders = Pem(root);
      rule.ExtraRoots.insert(rule.ExtraRoots.end(), ders.begin(), ders.end());
    }
    rule.Host = c.host;
    rule.NameForms = tls::vsnIP | tls::vsnDNS | tls::vsnURI;
    int asked = 0;
    // Refuses every request, so an unanchored chain ends as an error, and counts how often the
    // question was put.
    rule.AskTrust = [&](const tls::Certificate&) {
      ++asked;
      return false;
    };
    const tls::CertContext cert = Leaf(c.cert);
    // The counter runs on across the cases, so only its difference around this one check means
    // anything.
    const unsigned long before = tls::SystemRootStoreUses();
    std::wstring error;
    try {
      tls::CheckServerCertificate(cert.Get(), rule);
    } catch (const rtl::Exception& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(tls::SystemRootStoreUses() - before, c.uses_system ? 1u : 0u);
    // The question belongs to unanchored chains alone. An expired or misnamed certificate that the
    // extra roots anchor must fail without it being asked.
    EXPECT_EQ(asked, c.error == L"untrusted root" ? 1 : 0);
  }
}

// With only rogue-ca as extra root, these certificates are not anchored, and AskTrust accepts
// them. The expired one now reports its expiry, where the test above, refusing trust, gets
// "untrusted root" for it.
TEST(CertificateCheck, GrantedTrustStillChecksValidityAndName) {
  tls::CertificateRule rule;
  rule.ExtraRoots = Pem("rogue-ca");
  rule.NameForms = tls::vsnIP | tls::vsnDNS;
  rule.AskTrust = [](const tls::Certificate&) { return true; };
  struct Case {
    const char* cert;
    const wchar_t* host;
    std::wstring error;
  };
  const Case cases[] = {
      {"server", L"127.0.0.1", L""},
      {"server", L"otherhost", L"name mismatch: certificate does not name otherhost"},
      {"expired", L"127.0.0.1", L"certificate expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    rule.Host = c.host;
    std::wstring error;
    try {
      // The temporary from Leaf lives until the end of this statement, so the pointer from Get()
      // stays valid during the whole check.
      tls::CheckServerCertificate(Leaf(c.cert).Get(), rule);
    } catch (const rtl::Exception& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
