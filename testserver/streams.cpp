/*
 * Carries a connection's bytes over a plain socket or a TLS session on top of it. Both streams
 * block, report failures as rtl::Exception and signal an orderly end with ConnectionClosed.
 * TlsStream borrows the descriptor of a SocketStream, which must outlive it and closes it.
 */
#include "testserver/streams.h"

#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

namespace testserver {
namespace {

// Takes the oldest queued error, then empties this thread's queue so that a later failure does not
// report a stale reason.
std::string OpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no further detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

constexpr long kWriteBuffer = 1 << 20;

[[noreturn]] void Fail(const std::string& what) { throw rtl::Exception(rtl::FromUtf8(what)); }

}  // namespace

SocketStream::~SocketStream() { ::close(fd_); }

void SocketStream::Write(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(std::string("send: ") + std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::size_t SocketStream::ReadSome(std::uint8_t* data, std::size_t capacity) {
  for (;;) {
    // The capacity must be at least 1, because a read of 0 bytes would look like a closed
    // connection.
    const ssize_t n = ::recv(fd_, data, capacity, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) throw ConnectionClosed();
    if (errno != EINTR) Fail(std::string("recv: ") + std::strerror(errno));
  }
}

SslContext MakeServerContext(const std::filesystem::path& cert, const std::filesystem::path& key) {
  SslContext ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) ||
      !SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION)) {
    throw std::runtime_error("TLS context: " + OpenSslReason());
  }
  // The certificate is loaded before the key, so that the key can be checked against it.
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert.c_str()) != 1) {
    throw std::runtime_error("certificate " + cert.string() + ": " + OpenSslReason());
  }
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    throw std::runtime_error("key " + key.string() + ": " + OpenSslReason());
  }
  return ctx;
}

TlsStream::TlsStream(SSL_CTX* ctx, SocketStream& socket) : ssl_(SSL_new(ctx)) {
  // A reply's records leave in one write, as a reply does in plain mode, not
  // one write per 16 KiB record.
  BIO* raw = ssl_ ? BIO_new_socket(socket.fd(), BIO_NOCLOSE) : nullptr;
  BIO* buffered = raw ? BIO_new(BIO_f_buffer()) : nullptr;
  // The extra reference comes last in the chain, so on failure raw has at most one and a single
  // free suffices.
  if (!buffered || BIO_set_write_buffer_size(buffered, kWriteBuffer) != 1 || BIO_up_ref(raw) != 1) {
    BIO_free(buffered);
    BIO_free(raw);
    SSL_free(ssl_);
    Fail("TLS session: " + OpenSslReason());
  }
  BIO_push(buffered, raw);
  // Reads go straight to the socket and writes pass through the buffer.
  SSL_set_bio(ssl_, raw, buffered);  // the session owns both references
  if (SSL_accept(ssl_) != 1) {
    const std::string reason = OpenSslReason();
    // A constructor that throws does not run the destructor, so the session is freed here.
    SSL_free(ssl_);
    Fail("TLS handshake failed: " + reason);
  }
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

void TlsStream::Write(const std::uint8_t* data, std::size_t size) {
  std::size_t written = 0;
  if (size > 0 && SSL_write_ex(ssl_, data, size, &written) != 1) {
    Fail("TLS write: " + OpenSslReason());
  }
  // Without the flush the records could stay in the buffer while the peer waits for the reply.
  if (BIO_flush(SSL_get_wbio(ssl_)) != 1) Fail("TLS write: " + OpenSslReason());
}

std::size_t TlsStream::ReadSome(std::uint8_t* data, std::size_t capacity) {
  std::size_t got = 0;
  if (SSL_read_ex(ssl_, data, capacity, &got) == 1) return got;
  // Only close_notify counts as an orderly end; a connection cut without it is reported as a
  // failure.
  if (SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN) throw ConnectionClosed();
  Fail("TLS read: " + OpenSslReason());
}

// Sends close_notify without waiting for the peer's, and flushes because it too passes through the
// write buffer. Errors are ignored, as the session is ending.
void TlsStream::Shutdown() noexcept {
  SSL_shutdown(ssl_);
  BIO_flush(SSL_get_wbio(ssl_));
}

}  // namespace testserver
