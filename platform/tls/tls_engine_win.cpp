#include "platform/tls/tls_engine.h"

#include "platform/rtl/exception.h"

// Placeholder: the SChannel engine is being written.
namespace tls {
TlsEngine::TlsEngine(rtl::Component* owner) : rtl::Component(owner) {}
TlsEngine::~TlsEngine() = default;
std::unique_ptr<rtl::SessionStream> TlsEngine::StartClientSession(rtl::ByteStream&,
                                                                  const std::wstring&) {
  throw rtl::Exception(L"TLS is not available yet");
}
}  // namespace tls
