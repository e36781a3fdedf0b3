#pragma once
// A transport plug-in sits in a transport's Plugin slot; every byte of the
// transport's connection then travels through the session it opens.
#include <memory>
#include <string>

#include "platform/rtl/byte_stream.h"
#include "platform/rtl/component.h"

namespace mw {

class TcpClientTransport;

class TransportPlugin : public rtl::Component {
 public:
  using rtl::Component::Component;

  // Called by the transport when it takes or leaves the plug-in slot.
  virtual void Attach(TcpClientTransport* transport) = 0;
  virtual void Detach(TcpClientTransport* transport) noexcept = 0;
  // Runs on a newly opened connection, before any message; `host` is the
  // transport's configured Host. Throws rtl::Exception to refuse it.
  virtual std::unique_ptr<rtl::SessionStream> OpenSession(rtl::ByteStream& connection,
                                                          const std::wstring& host) = 0;
};

}  // namespace mw
