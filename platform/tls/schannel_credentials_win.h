#pragma once
// Client credentials for SChannel: TLS 1.2 and newer, our own certificate
// validation, no client certificate.
#include "platform/tls/sspi_handles_win.h"
#include "platform/tls/tls_engine.h"

namespace tls {

Credentials AcquireClientCredentials(const TlsOptions& options);

}  // namespace tls
