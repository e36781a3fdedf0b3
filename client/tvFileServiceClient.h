#pragma once
// The program's connection component for a file service, and its preset for
// the version file service.
#include <cstdint>
#include <string>

#include "platform/rtl/component.h"

namespace mw {
class FileClient;
class TcpClientTransport;
class TlsTransportPlugin;
}  // namespace mw
namespace tls {
class TlsEngine;
struct Certificate;
}  // namespace tls

class TtvFileClient : public rtl::Component {
 public:
  explicit TtvFileClient(rtl::Component* Aowner);

  bool Connect();
  void Disconnect();
  // Certificate-trust event of the TLS engine: never grants trust.
  void TLSInternalServerCertNotTrusted(rtl::Component* Sender, const tls::Certificate& Cert,
                                       bool& ExplicitTrust);

  mw::FileClient* FileClient() const { return FFileClient; }
  std::wstring Host() const;
  void SetHost(const std::wstring& value);
  std::int32_t Port() const;
  void SetPort(std::int32_t value);
  std::int32_t RequestTimeout() const;
  void SetRequestTimeout(std::int32_t value);
  std::int32_t ConnectTimeOut() const;
  void SetConnectTimeOut(std::int32_t value);
  bool UseTLS() const { return FUseTLS; }
  void SetUseTLS(bool value);
  std::wstring Username() const;
  void SetUsername(const std::wstring& value);
  std::wstring Password() const;
  void SetPassword(const std::wstring& value);
  std::wstring FileService() const;
  void SetFileService(const std::wstring& value);
  std::wstring FileServiceVersion() const;
  void SetFileServiceVersion(const std::wstring& value);
  // PEM file of trusted roots besides the system store (the [SERVER] CAFile setting).
  std::wstring CAFile() const;
  void SetCAFile(const std::wstring& value);

  // The sub-components, for tests and diagnostics; owned by this component.
  mw::TcpClientTransport* Transport() const { return FTransport; }
  tls::TlsEngine* TlsInternalServer() const { return FTlsInternalServer; }
  mw::TlsTransportPlugin* TLSTransportPlugin() const { return FTLSTransportPlugin; }

 private:
  mw::FileClient* FFileClient = nullptr;
  mw::TcpClientTransport* FTransport = nullptr;
  tls::TlsEngine* FTlsInternalServer = nullptr;
  mw::TlsTransportPlugin* FTLSTransportPlugin = nullptr;
  bool FUseTLS = false;
};

class TtvFileVersClient : public TtvFileClient {
 public:
  explicit TtvFileVersClient(rtl::Component* Aowner);
};
