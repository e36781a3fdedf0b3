#pragma once
// A client TLS session over a byte stream, run by SChannel.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/byte_stream.h"
#include "platform/tls/crypt_handles_win.h"
#include "platform/tls/sspi_handles_win.h"

namespace tls {

class TlsSession : public rtl::SessionStream {
 public:
  // `connection` must outlive the session.
  TlsSession(rtl::ByteStream& connection, Credentials credentials);
  ~TlsSession() override;

  // Runs the client handshake; `target` is sent as the server name (SNI),
  // empty for none. Throws "TLS handshake failed: ..." and refuses a protocol
  // older than TLS 1.2.
  void Handshake(const std::wstring& target);
  // The server's certificate; its store holds the chain the server sent.
  CertContext RemoteCertificate();

  void Write(const std::uint8_t* data, std::size_t size) override;
  std::size_t ReadSome(std::uint8_t* data, std::size_t capacity) override;
  void Shutdown() noexcept override;

 private:
  // Runs InitializeSecurityContext until SEC_E_OK; `input` holds the bytes
  // already received and keeps any that follow the handshake.
  void RunHandshake(std::vector<std::uint8_t>& input, bool first);
  void SendToken(const SecBuffer& token);
  void ReadInto(std::vector<std::uint8_t>& buffer);
  // Decrypts buffered records until some plain text is pending; false when
  // more bytes must be read first.
  bool DecryptPending();
  void Renegotiate(std::vector<std::uint8_t>& input);

  rtl::ByteStream& connection_;
  Credentials credentials_;
  SecurityContext context_;
  std::wstring target_;
  SecPkgContext_StreamSizes sizes_{};
  bool open_ = false;
  bool shut_down_ = false;

  // Received ciphertext lies in in_[in_begin_, in_end_).
  std::vector<std::uint8_t> in_;
  std::size_t in_begin_ = 0, in_end_ = 0;
  // Decrypted text not yet handed out: inside in_ or in spill_.
  const std::uint8_t* plain_ = nullptr;
  std::size_t plain_size_ = 0;
  std::vector<std::uint8_t> spill_;
  std::vector<std::uint8_t> out_;
};

}  // namespace tls
