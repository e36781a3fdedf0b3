#pragma once
// TLS engine: client-side TLS sessions over a byte stream (SChannel on Windows).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/byte_stream.h"
#include "platform/rtl/component.h"

namespace tls {

enum class Preference { NotAllowed, Allowed, Prefer };
enum class EcdhKeySize { Ecs256, Ecs384, Ecs521 };
enum class Side { ClientSide, ServerSide };

// Forms in which the server's certificate must name the host (bit set).
enum ServerNameForm : unsigned { vsnIP = 1, vsnDNS = 2, vsnURI = 4 };

struct TlsOptions {
  Preference BulkCipherAES128 = Preference::Allowed;
  Preference BulkCipherAES256 = Preference::Allowed;
  EcdhKeySize EphemeralECDHKeySize = EcdhKeySize::Ecs256;
  Preference KeyAgreementECDHE = Preference::Allowed;
  Preference SignatureECDSA = Preference::Allowed;
  unsigned VerifyServerName = 0;
};

struct Certificate {
  std::vector<std::uint8_t> Der;
  std::wstring Subject;
};

using CertNotTrustedEvent =
    std::function<void(rtl::Component* sender, const Certificate& cert, bool& explicit_trust)>;

class TlsEngine : public rtl::Component {
 public:
  explicit TlsEngine(rtl::Component* owner);
  ~TlsEngine() override;

  CertNotTrustedEvent OnCertNotTrusted;
  // Roots the engine trusts besides the system's root store and CAFile.
  std::vector<Certificate> RootCertList;
  Side ClientOrServer = Side::ServerSide;
  TlsOptions Options;
  // PEM file of further trusted roots, read at each handshake; empty: none.
  std::wstring CAFile;

  // Runs the client handshake over `connection` and checks the server's
  // certificate against `server_name`. Throws rtl::Exception naming the cause.
  std::unique_ptr<rtl::SessionStream> StartClientSession(rtl::ByteStream& connection,
                                                         const std::wstring& server_name);
};

}  // namespace tls
