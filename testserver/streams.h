#pragma once
// The connection's byte channel: a plain socket or an OpenSSL session over one.
#include <openssl/ssl.h>

#include <filesystem>
#include <memory>

#include "platform/rtl/byte_stream.h"
#include "platform/rtl/exception.h"

namespace testserver {

// What ReadSome throws when the peer ended the connection in order (a plain
// close, or TLS close_notify): the usual end of a session, not a fault.
class ConnectionClosed : public rtl::Exception {
 public:
  ConnectionClosed() : rtl::Exception(L"Connection closed") {}
};

class SocketStream : public rtl::ByteStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;
  int fd() const { return fd_; }
  void Write(const std::uint8_t* data, std::size_t size) override;
  std::size_t ReadSome(std::uint8_t* data, std::size_t capacity) override;

 private:
  int fd_;
};

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslCtxFree>;

// TLS 1.2 and 1.3 with the given certificate chain and key; throws std::runtime_error.
SslContext MakeServerContext(const std::filesystem::path& cert, const std::filesystem::path& key);

class TlsStream : public rtl::SessionStream {
 public:
  // Runs the server handshake; throws rtl::Exception with OpenSSL's reason.
  TlsStream(SSL_CTX* ctx, SocketStream& socket);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  void Write(const std::uint8_t* data, std::size_t size) override;
  std::size_t ReadSome(std::uint8_t* data, std::size_t capacity) override;
  void Shutdown() noexcept override;

 private:
  SSL* ssl_;
};

}  // namespace testserver
