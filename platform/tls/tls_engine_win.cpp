/*
 * Opens a client TLS session and hands it out only after the server's certificate has passed the
 * check. StartClientSession first collects the trusted roots, the host name and the trust callback
 * in one rule, then acquires credentials, runs the handshake and applies the rule to the
 * certificate received. Each failing step throws, so the caller never gets a half-checked session.
 */
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/tls/ca_file_win.h"
#include "platform/tls/certificate_check_win.h"
#include "platform/tls/name_match.h"
#include "platform/tls/schannel_credentials_win.h"
#include "platform/tls/tls_engine.h"
#include "platform/tls/tls_session_win.h"

namespace tls {

TlsEngine::TlsEngine(rtl::Component* owner) : rtl::Component(owner) {}
TlsEngine::~TlsEngine() = default;

std::unique_ptr<rtl::SessionStream> TlsEngine::StartClientSession(rtl::ByteStream& connection,
                                                                  const std::wstring& server_name) {
  if (ClientOrServer != Side::ClientSide)
    throw rtl::Exception(L"The TLS engine is not set up as the client side");

  // Roots are loaded before any byte is sent, so a bad CA file costs no handshake.
  CertificateRule rule;
  for (const Certificate& root : RootCertList) rule.ExtraRoots.push_back(root.Der);
  if (!CAFile.empty()) {
    auto from_file = ReadCaFile(CAFile);
    rule.ExtraRoots.insert(rule.ExtraRoots.end(), from_file.begin(), from_file.end());
  }
  rule.Host = server_name;
  rule.NameForms = Options.VerifyServerName;
  // The answer starts as false, so trust is granted only if a handler is assigned and sets it to
  // true.
  rule.AskTrust = [this](const Certificate& cert) {
    bool explicit_trust = false;
    if (OnCertNotTrusted) OnCertNotTrusted(this, cert, explicit_trust);
    return explicit_trust;
  };

  auto session = std::make_unique<TlsSession>(connection, AcquireClientCredentials(Options));
  // No server name indication for an IP address.
  const bool is_ip = ParseIpLiteral(rtl::ToUtf8(server_name)).has_value();
  // Only the name sent to the server is left out; rule.Host still holds the address for the
  // certificate check.
  session->Handshake(is_ip ? std::wstring() : server_name);
  // By now the handshake is complete, so a refused certificate ends the session with a proper TLS
  // close before the error goes on to the caller.
  try {
    const CertContext cert = session->RemoteCertificate();
    CheckServerCertificate(cert.Get(), rule);
  } catch (const rtl::Exception&) {
    session->Shutdown();
    throw;
  }
  return session;
}

}  // namespace tls
