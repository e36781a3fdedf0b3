#pragma once
// Runs a TLS engine over the connection of the transport it is attached to.
#include "platform/mw/transport_plugin.h"

namespace tls {
class TlsEngine;
}

namespace mw {

class TlsTransportPlugin : public TransportPlugin {
 public:
  explicit TlsTransportPlugin(rtl::Component* owner);

  tls::TlsEngine* TLSServer() const { return tls_server_; }
  void SetTLSServer(tls::TlsEngine* engine);
  bool Enabled() const { return enabled_; }
  // Becomes true only while an engine is attached.
  void SetEnabled(bool enabled);

  TcpClientTransport* AttachedTransport() const { return transport_; }

  void Attach(TcpClientTransport* transport) override;
  void Detach(TcpClientTransport* transport) noexcept override;
  // Refuses with "TLS is not enabled: Connection closed" unless enabled.
  std::unique_ptr<rtl::SessionStream> OpenSession(rtl::ByteStream& connection,
                                                  const std::wstring& host) override;

 protected:
  void Notification(rtl::Component* component, rtl::Operation operation) override;

 private:
  tls::TlsEngine* tls_server_ = nullptr;
  bool enabled_ = false;
  TcpClientTransport* transport_ = nullptr;
};

}  // namespace mw
