/*
 * Opens client TLS sessions over a transport's connections, using an engine that outside code
 * owns. Destroying the engine or the transport reaches Notification, which clears the matching
 * pointer. enabled_ implies a non-null engine, so OpenSession checks only the flag; the engine
 * must therefore be set before enabling.
 */
#include "platform/mw/tcp_client_transport.h"
#include "platform/mw/tls_transport_plugin.h"
#include "platform/rtl/exception.h"
#include "platform/tls/tls_engine.h"

namespace mw {

TlsTransportPlugin::TlsTransportPlugin(rtl::Component* owner) : TransportPlugin(owner) {}

void TlsTransportPlugin::SetTLSServer(tls::TlsEngine* engine) {
  if (tls_server_) RemoveFreeNotification(tls_server_);
  tls_server_ = engine;
  if (tls_server_) {
    FreeNotification(tls_server_);
  } else {
    enabled_ = false;
  }
}

// Asking for true without an engine is silently ignored and leaves the flag false.
void TlsTransportPlugin::SetEnabled(bool enabled) { enabled_ = enabled && tls_server_; }

void TlsTransportPlugin::Attach(TcpClientTransport* transport) {
  transport_ = transport;
  // The link is shared with the transport's own watch, so Detach leaves it.
  if (transport_) FreeNotification(transport_);
}

void TlsTransportPlugin::Detach(TcpClientTransport* transport) noexcept {
  // A call for an earlier transport leaves the present one attached.
  if (transport_ == transport) transport_ = nullptr;
}

std::unique_ptr<rtl::SessionStream> TlsTransportPlugin::OpenSession(rtl::ByteStream& connection,
                                                                    const std::wstring& host) {
  if (!enabled_) throw rtl::Exception(L"TLS is not enabled: Connection closed");
  return tls_server_->StartClientSession(connection, host);
}

void TlsTransportPlugin::Notification(rtl::Component* component, rtl::Operation operation) {
  if (operation != rtl::Operation::Remove) return;
  if (component == tls_server_) {
    tls_server_ = nullptr;
    enabled_ = false;
  }
  if (component == transport_) transport_ = nullptr;
}

}  // namespace mw
