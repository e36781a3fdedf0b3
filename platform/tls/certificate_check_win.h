#pragma once
// Accepts or refuses the server's certificate: chain to a trusted root,
// validity, signatures, and the host name.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/tls/crypt_handles_win.h"
#include "platform/tls/tls_engine.h"

namespace tls {

struct CertificateRule {
  // Roots trusted besides the system's root store (DER).
  std::vector<std::vector<std::uint8_t>> ExtraRoots;
  std::wstring Host;
  unsigned NameForms = 0;  // ServerNameForm bits; 0: no name check
  // Asked when the chain does not end at a trusted root; true grants trust.
  std::function<bool(const Certificate&)> AskTrust;
};

// Throws rtl::Exception naming the cause of a refusal. The system's root store
// is consulted only when ExtraRoots do not anchor the chain.
void CheckServerCertificate(PCCERT_CONTEXT cert, const CertificateRule& rule);

// How many checks so far have consulted the system's root store.
unsigned long SystemRootStoreUses();

}  // namespace tls
