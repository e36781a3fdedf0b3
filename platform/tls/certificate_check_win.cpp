#include "platform/tls/certificate_check_win.h"

#include <cstddef>
#include <cwchar>
#include <initializer_list>
#include <memory>
#include <utility>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/rtl/win_error_win.h"
#include "platform/tls/name_match.h"

namespace tls {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

unsigned long g_system_root_uses = 0;

CertStore OpenMemoryStore() {
  CertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) rtl::RaiseLastError(L"Cannot create a certificate store");
  return store;
}

CertStore OpenExtraRootStore(const std::vector<std::vector<std::uint8_t>>& extra) {
  CertStore store = OpenMemoryStore();
  for (const auto& der : extra) {
    if (!CertAddEncodedCertificateToStore(store.Get(), kEncoding, der.data(),
                                          static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_USE_EXISTING, nullptr))
      rtl::RaiseLastError(L"Invalid trusted root certificate");
  }
  return store;
}

// The system's root store together with our extra roots. Wine's chain engine
// ignores roots a program adds to the system store, hence an exclusive root.
CertStore OpenRootStore(HCERTSTORE extra) {
  CertStore system(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                    // Not "open existing": a new user profile may not have the key yet.
                    CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT"));
  if (!system) rtl::RaiseLastError(L"Cannot open the system's root store");
  CertStore roots(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!roots) rtl::RaiseLastError(L"Cannot create a certificate store");
  if (!CertAddStoreToCollection(roots.Get(), system.Get(), 0, 0) ||
      !CertAddStoreToCollection(roots.Get(), extra, 0, 0))
    rtl::RaiseLastError(L"Cannot create a certificate store");
  return roots;
}

ChainEngine CreateEngine(HCERTSTORE roots) {
  CERT_CHAIN_ENGINE_CONFIG config{};
  // Up to hExclusiveTrustedPeople: the size Windows 7 and Wine 8 both accept.
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE);
  config.hExclusiveRoot = roots;
  HCERTCHAINENGINE engine = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &engine))
    rtl::RaiseLastError(L"Cannot create a certificate chain engine");
  return ChainEngine(engine);
}

CertChain BuildChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert) {
  LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // No revocation flags: the workstations may have no route to a CRL or OCSP server.
  if (!CertGetCertificateChain(engine, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain))
    rtl::RaiseLastError(L"Cannot build the certificate chain");
  return CertChain(chain);
}

constexpr DWORD kUntrusted = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;

// One chain build; members go last first, so the roots outlive their engine.
struct ChainAttempt {
  CertStore roots;
  ChainEngine engine;
  CertChain chain;
  DWORD errors = 0;
};

// No roots: the default engine with the system's roots.
ChainAttempt Attempt(PCCERT_CONTEXT cert, CertStore roots) {
  ChainAttempt a;
  a.roots = std::move(roots);
  if (a.roots) a.engine = CreateEngine(a.roots.Get());
  a.chain = BuildChain(a.engine.Get(), cert);
  // Revocation is not looked up, so its status is unknown by design.
  a.errors = a.chain.Get()->TrustStatus.dwErrorStatus &
             ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  return a;
}

Certificate Describe(PCCERT_CONTEXT cert) {
  Certificate out;
  out.Der.assign(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
  wchar_t name[512] = {};
  CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
  out.Subject = name;
  return out;
}

// The element whose validity period is the failing one: expired or not yet valid.
std::wstring TimeFailure(std::initializer_list<PCCERT_CHAIN_CONTEXT> chains) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  for (PCCERT_CHAIN_CONTEXT chain : chains) {
    if (!chain) continue;
    for (DWORD c = 0; c < chain->cChain; ++c) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[c];
      for (DWORD e = 0; e < simple->cElement; ++e) {
        const CERT_INFO* info = simple->rgpElement[e]->pCertContext->pCertInfo;
        if (CompareFileTime(&now, &info->NotBefore) < 0) return L"certificate not yet valid";
        if (CompareFileTime(&now, &info->NotAfter) > 0) return L"certificate expired";
      }
    }
  }
  return L"certificate expired";
}

std::wstring ChainFailure(std::initializer_list<PCCERT_CHAIN_CONTEXT> chains, DWORD errors) {
  if (errors & (CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_CTL_IS_NOT_TIME_VALID))
    return TimeFailure(chains);
  if (errors & CERT_TRUST_IS_REVOKED) return L"certificate revoked";
  if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return L"certificate signature invalid";
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
    return L"certificate not valid for server authentication";
  wchar_t text[64];
  swprintf(text, 64, L"certificate rejected (chain status 0x%08lX)", errors);
  return text;
}

std::vector<AltName> SubjectAltNames(PCCERT_CONTEXT cert) {
  std::vector<AltName> names;
  const CERT_INFO* info = cert->pCertInfo;
  const CERT_EXTENSION* ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (!ext) return names;
  CERT_ALT_NAME_INFO* decoded = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(kEncoding, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
    return names;
  std::unique_ptr<void, LocalFreeDeleter> guard(decoded);
  for (DWORD i = 0; i < decoded->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
    switch (entry.dwAltNameChoice) {
      case CERT_ALT_NAME_DNS_NAME:
        names.push_back({AltNameKind::Dns, rtl::ToUtf8(entry.pwszDNSName)});
        break;
      case CERT_ALT_NAME_URL:
        names.push_back({AltNameKind::Uri, rtl::ToUtf8(entry.pwszURL)});
        break;
      case CERT_ALT_NAME_IP_ADDRESS:
        names.push_back(
            {AltNameKind::Ip, std::string(reinterpret_cast<const char*>(entry.IPAddress.pbData),
                                          entry.IPAddress.cbData)});
        break;
      default:
        break;
    }
  }
  return names;
}

}  // namespace

unsigned long SystemRootStoreUses() { return g_system_root_uses; }

void CheckServerCertificate(PCCERT_CONTEXT cert, const CertificateRule& rule) {
  // The extra roots alone first: opening the system's store is slow (about
  // 0.2 s under Wine), and most deployments anchor in their CA file.
  ChainAttempt first;
  bool anchored = false;
  if (!rule.ExtraRoots.empty()) {
    first = Attempt(cert, OpenExtraRootStore(rule.ExtraRoots));
    anchored = (first.errors & kUntrusted) == 0;
  }
  ChainAttempt second;
  if (!anchored) {
    ++g_system_root_uses;
    second = Attempt(cert, first.roots ? OpenRootStore(first.roots.Get()) : CertStore());
  }
  // A fault the first chain showed besides its root stays a fault: more roots
  // must not let another path hide it.
  DWORD errors = (anchored ? first.errors : second.errors) | (first.errors & ~kUntrusted);

  if (errors & kUntrusted) {
    const bool granted = rule.AskTrust && rule.AskTrust(Describe(cert));
    if (!granted) throw rtl::Exception(L"untrusted root");
    errors &= ~kUntrusted;
  }
  if (errors != 0)
    throw rtl::Exception(ChainFailure({second.chain.Get(), first.chain.Get()}, errors));

  if (rule.NameForms != 0 &&
      !HostMatches(rtl::ToUtf8(rule.Host), SubjectAltNames(cert), rule.NameForms))
    throw rtl::Exception(L"name mismatch: certificate does not name " + rule.Host);
}

}  // namespace tls
