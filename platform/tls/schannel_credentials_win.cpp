/*
 * Obtains the SChannel credentials handle that a client session needs, translating TlsOptions into
 * what SChannel understands. AcquireClientCredentials first tries the newer structure, which can
 * disable algorithms by name, and falls back to the older one, which knows only cipher strengths.
 * Both paths end in Acquire, which marks the handle as owned only on success.
 */
#include "platform/tls/schannel_credentials_win.h"

#include <vector>

// UNICODE_STRING first; the define unlocks SCH_CREDENTIALS.
#include <winternl.h>

#define SCHANNEL_USE_BLACKLISTS
#include <schannel.h>

#include "platform/rtl/exception.h"
#include "platform/rtl/win_error_win.h"

namespace tls {
namespace {

// Certificates are checked by our own code after the handshake; a client
// certificate is never offered.
constexpr DWORD kFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;

// Length counts bytes without the terminator, so "ECDSA" gives 10. The text is borrowed, not
// copied, and must outlive the result; the callers pass literals.
UNICODE_STRING Name(const wchar_t* text) {
  UNICODE_STRING s;
  s.Buffer = const_cast<wchar_t*>(text);
  s.Length = static_cast<USHORT>(wcslen(text) * sizeof(wchar_t));
  s.MaximumLength = s.Length;
  return s;
}

// Without this check the older path would ask for a minimum strength of 256 and a maximum of 128,
// a range that holds nothing.
void CheckBulkCiphers(const TlsOptions& o) {
  if (o.BulkCipherAES128 == Preference::NotAllowed && o.BulkCipherAES256 == Preference::NotAllowed)
    throw rtl::Exception(L"TLS options allow no bulk cipher");
}

SECURITY_STATUS Acquire(void* auth_data, Credentials& out) {
  TimeStamp expiry;
  const SECURITY_STATUS status =
      AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                nullptr, auth_data, nullptr, nullptr, out.Receive(), &expiry);
  // Set only on success, so that the owner never frees a handle that was not filled.
  if (status == SEC_E_OK) out.MarkValid();
  return status;
}

// Windows 10 1809 and later: TLS 1.3 as well, algorithms disabled by name.
SECURITY_STATUS AcquireModern(const TlsOptions& o, Credentials& out) {
  std::vector<CRYPTO_SETTINGS> disabled;
  // Equal minimum and maximum lengths confine an entry to one key size: 128 disables AES-128 and
  // leaves AES-256 usable.
  auto disable = [&](eTlsAlgorithmUsage usage, const wchar_t* alg, DWORD bits) {
    CRYPTO_SETTINGS s{};
    s.eAlgorithmUsage = usage;
    s.strCngAlgId = Name(alg);
    s.dwMinBitLength = bits;
    s.dwMaxBitLength = bits;
    disabled.push_back(s);
  };
  if (o.BulkCipherAES128 == Preference::NotAllowed)
    disable(TlsParametersCngAlgUsageCipher, L"AES", 128);
  if (o.BulkCipherAES256 == Preference::NotAllowed)
    disable(TlsParametersCngAlgUsageCipher, L"AES", 256);
  if (o.KeyAgreementECDHE == Preference::NotAllowed)
    disable(TlsParametersCngAlgUsageKeyExchange, L"ECDH", 0);
  if (o.SignatureECDSA == Preference::NotAllowed)
    disable(TlsParametersCngAlgUsageSignature, L"ECDSA", 0);

  TLS_PARAMETERS params{};
  // The field lists what is disabled, so the complement turns off every protocol bit except the
  // two named.
  params.grbitDisabledProtocols =
      static_cast<DWORD>(~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
  params.cDisabledCrypto = static_cast<DWORD>(disabled.size());
  // Taken after the last push_back, since growth of the vector would move the array. The array and
  // params are locals that must live until Acquire returns.
  params.pDisabledCrypto = disabled.empty() ? nullptr : disabled.data();

  SCH_CREDENTIALS cred{};
  cred.dwVersion = SCH_CREDENTIALS_VERSION;
  cred.dwFlags = kFlags;
  cred.cTlsParameters = 1;
  cred.pTlsParameters = &params;
  return Acquire(&cred, out);
}

// Older systems: TLS 1.2 only; ECDHE and ECDSA cannot be switched off here.
SECURITY_STATUS AcquireLegacy(const TlsOptions& o, Credentials& out) {
  // Refusing is deliberate here: continuing would use an algorithm the caller has forbidden.
  if (o.KeyAgreementECDHE == Preference::NotAllowed || o.SignatureECDSA == Preference::NotAllowed)
    throw rtl::Exception(L"TLS options not supported on this system: ECDHE or ECDSA disabled");
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  cred.dwFlags = kFlags;
  // Strength stands in for the algorithm name: forbidding AES-128 raises the minimum to 256,
  // forbidding AES-256 lowers the maximum to 128. A field left at 0 keeps the system default.
  if (o.BulkCipherAES128 == Preference::NotAllowed) cred.dwMinimumCipherStrength = 256;
  if (o.BulkCipherAES256 == Preference::NotAllowed) cred.dwMaximumCipherStrength = 128;
  return Acquire(&cred, out);
}

}  // namespace

Credentials AcquireClientCredentials(const TlsOptions& options) {
  CheckBulkCiphers(options);
  Credentials cred;
  // Any failure leads to the fallback and its status is dropped, so an error reported below is
  // that of the second attempt.
  if (AcquireModern(options, cred) == SEC_E_OK) return cred;
  const SECURITY_STATUS status = AcquireLegacy(options, cred);
  if (status != SEC_E_OK)
    throw rtl::Exception(L"TLS credentials refused: " +
                         rtl::SystemErrorMessage(static_cast<DWORD>(status)));
  return cred;
}

}  // namespace tls
