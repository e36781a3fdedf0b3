/*
 * Joins a file client, a TCP transport, a TLS engine and a TLS plug-in into one connection
 * component. The constructor makes the parts and sets their defaults, SetUseTLS links or unlinks
 * the TLS parts, and Connect passes the TLS flag to the plug-in before it opens the file client.
 * Apart from that flag, the settings live in the parts, and the accessors forward to them. The
 * version preset only fills in the service name and version.
 */
#include "client/tvFileServiceClient.h"

#include "platform/mw/file_client.h"
#include "platform/mw/tcp_client_transport.h"
#include "platform/mw/tls_transport_plugin.h"
#include "platform/tls/tls_engine.h"

// A step that throws unwinds the component base, which frees the
// sub-components already made and leaves the owner's list.
TtvFileClient::TtvFileClient(rtl::Component* Aowner) : rtl::Component(Aowner) {
  FFileClient = new mw::FileClient(this);
  FTransport = new mw::TcpClientTransport(this);
  FTlsInternalServer = new tls::TlsEngine(this);
  FTLSTransportPlugin = new mw::TlsTransportPlugin(this);
  FFileClient->SetTransport(FTransport);

  FTlsInternalServer->OnCertNotTrusted = [this](rtl::Component* sender,
                                                const tls::Certificate& cert, bool& trust) {
    TLSInternalServerCertNotTrusted(sender, cert, trust);
  };
  FTlsInternalServer->RootCertList.clear();
  FTlsInternalServer->ClientOrServer = tls::Side::ClientSide;
  // SChannel can only switch a suite off: Prefer counts as Allowed, and it
  // picks the ECDH curve itself, so the key size is not applied.
  tls::TlsOptions& options = FTlsInternalServer->Options;
  options.BulkCipherAES128 = tls::Preference::Prefer;
  options.BulkCipherAES256 = tls::Preference::Allowed;
  options.EphemeralECDHKeySize = tls::EcdhKeySize::Ecs256;
  options.KeyAgreementECDHE = tls::Preference::Allowed;
  options.SignatureECDSA = tls::Preference::Allowed;
  options.VerifyServerName = tls::vsnIP | tls::vsnDNS | tls::vsnURI;

  FFileClient->SetAllowOverwrite(true);
  FTransport->SetVerifyTransfer(false);
  // Has to follow the creation of the transport, engine and plug-in, since it links all three; it
  // also turns on FUseTLS, which starts out false.
  SetUseTLS(true);
}

// The result is always true, so a caller can learn of a failure only from an exception.
bool TtvFileClient::Connect() {
  // SetUseTLS does not touch the plug-in's enabled flag; it is brought into step here, before the
  // connection is opened.
  FTLSTransportPlugin->SetEnabled(FUseTLS);
  FFileClient->Connect();
  return true;
}

void TtvFileClient::Disconnect() { FFileClient->Disconnect(); }

// An untrusted chain stays untrusted: ExplicitTrust is left as it came.
void TtvFileClient::TLSInternalServerCertNotTrusted(rtl::Component* /*Sender*/,
                                                    const tls::Certificate& /*Cert*/,
                                                    bool& /*ExplicitTrust*/) {}

std::wstring TtvFileClient::Host() const { return FTransport->Host(); }
void TtvFileClient::SetHost(const std::wstring& value) { FTransport->SetHost(value); }
std::int32_t TtvFileClient::Port() const { return FTransport->Port(); }
void TtvFileClient::SetPort(std::int32_t value) { FTransport->SetPort(value); }
std::int32_t TtvFileClient::RequestTimeout() const { return FTransport->RequestTimeout(); }
void TtvFileClient::SetRequestTimeout(std::int32_t value) { FTransport->SetRequestTimeout(value); }
std::int32_t TtvFileClient::ConnectTimeOut() const { return FTransport->ConnectTimeout(); }
void TtvFileClient::SetConnectTimeOut(std::int32_t value) { FTransport->SetConnectTimeout(value); }

// Switches three settings together: with TLS the transport has the plug-in, the plug-in has the
// engine, and transfer verification is off; without it both links are null and verification is on.
// The flag is stored last, so a step that throws leaves the old value in place.
void TtvFileClient::SetUseTLS(bool value) {
  if (value) {
    FTransport->SetPlugin(FTLSTransportPlugin);
    FTLSTransportPlugin->SetTLSServer(FTlsInternalServer);
    FTransport->SetVerifyTransfer(false);
  } else {
    FTransport->SetPlugin(nullptr);
    FTLSTransportPlugin->SetTLSServer(nullptr);
    FTransport->SetVerifyTransfer(true);
  }
  FUseTLS = value;
}

std::wstring TtvFileClient::Username() const { return FFileClient->Username(); }
void TtvFileClient::SetUsername(const std::wstring& value) { FFileClient->SetUsername(value); }
std::wstring TtvFileClient::Password() const { return FFileClient->Password(); }
void TtvFileClient::SetPassword(const std::wstring& value) { FFileClient->SetPassword(value); }
std::wstring TtvFileClient::FileService() const { return FFileClient->FileService(); }
void TtvFileClient::SetFileService(const std::wstring& value) {
  FFileClient->SetFileService(value);
}
std::wstring TtvFileClient::FileServiceVersion() const { return FFileClient->FileServiceVersion(); }
void TtvFileClient::SetFileServiceVersion(const std::wstring& value) {
  FFileClient->SetFileServiceVersion(value);
}
std::wstring TtvFileClient::CAFile() const { return FTlsInternalServer->CAFile; }
void TtvFileClient::SetCAFile(const std::wstring& value) { FTlsInternalServer->CAFile = value; }

// The base constructor has already made the file client that both setters write to. Host and port
// remain for the caller to set.
TtvFileVersClient::TtvFileVersClient(rtl::Component* Aowner) : TtvFileClient(Aowner) {
  SetFileService(L"TARVEL_VERS");
  SetFileServiceVersion(L"1.0");
}
