/*
 * Carries application data over a byte stream as TLS records, with SChannel doing the cryptography
 * and this class all the input and output. Handshake must succeed before Write or ReadSome, and it
 * passes on bytes that arrived behind the last handshake message. Reading decrypts in place inside
 * in_, so pending plain text has to be used up before that buffer is moved, grown or refilled. A
 * renegotiation in mid-stream goes back through the handshake loop, and its leftover bytes return
 * to in_. Shutdown sends the closing alert at most once.
 */
#include "platform/tls/tls_session_win.h"

#include <schannel.h>

#include <algorithm>
#include <cstring>

#include "platform/rtl/exception.h"
#include "platform/rtl/win_error_win.h"

namespace tls {
namespace {

// ISC_REQ_ALLOCATE_MEMORY makes SSPI allocate the output tokens, which is why every call below
// gives out.pvBuffer to a ContextBuffer.
constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                           ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
// A server that keeps talking without finishing the handshake is cut off.
constexpr std::size_t kMaxHandshakeInput = 1 << 20;
constexpr std::size_t kMaxRecordBuffer = 1 << 20;

std::wstring StatusText(SECURITY_STATUS status) {
  return rtl::SystemErrorMessage(static_cast<DWORD>(status));
}

SecBuffer Buffer(unsigned long type, void* data = nullptr, std::size_t size = 0) {
  return SecBuffer{static_cast<unsigned long>(size), type, data};
}

}  // namespace

TlsSession::TlsSession(rtl::ByteStream& connection, Credentials credentials)
    : connection_(connection), credentials_(std::move(credentials)) {}

// Members are destroyed in reverse order of declaration, so the context goes before the
// credentials it was made from. No closing alert is sent here; that takes a call to Shutdown.
TlsSession::~TlsSession() = default;

// open_ is set last, so after any failure Write and ReadSome refuse to run. Errors from all steps
// get the same prefix in the catch block.
void TlsSession::Handshake(const std::wstring& target) {
  target_ = target;
  std::vector<std::uint8_t> input;
  try {
    RunHandshake(input, true);
    SecPkgContext_ConnectionInfo info{};
    SECURITY_STATUS status =
        QueryContextAttributesW(context_.Get(), SECPKG_ATTR_CONNECTION_INFO, &info);
    if (status != SEC_E_OK) throw rtl::Exception(StatusText(status));
    if (!(info.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)))
      throw rtl::Exception(L"the server's protocol is older than TLS 1.2");
    status = QueryContextAttributesW(context_.Get(), SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) throw rtl::Exception(StatusText(status));
  } catch (const rtl::Exception& e) {
    throw rtl::Exception(L"TLS handshake failed: " + e.Message());
  }
  // The largest record SChannel can produce. Write builds one record at a time in out_, so this
  // size is enough for any call.
  const std::size_t record = sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer;
  out_.resize(record);
  // Room for many records per socket read: a download block spans dozens.
  in_.resize(std::max({16 * record, input.size(), std::size_t{262144}}));
  // Bytes behind the handshake are already the first records; dropping them would break the
  // decryption of everything after.
  std::copy(input.begin(), input.end(), in_.begin());
  in_begin_ = 0;
  in_end_ = input.size();
  open_ = true;
}

// The query returns a certificate context that the caller has to free, so it goes straight into a
// CertContext.
CertContext TlsSession::RemoteCertificate() {
  PCCERT_CONTEXT cert = nullptr;
  const SECURITY_STATUS status =
      QueryContextAttributesW(context_.Get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert);
  if (status != SEC_E_OK || !cert)
    throw rtl::Exception(L"TLS handshake failed: the server sent no certificate");
  return CertContext(cert);
}

// A handshake step may produce nothing to send, so an empty token is skipped.
void TlsSession::SendToken(const SecBuffer& token) {
  if (token.cbBuffer > 0 && token.pvBuffer)
    connection_.Write(static_cast<const std::uint8_t*>(token.pvBuffer), token.cbBuffer);
}

void TlsSession::ReadInto(std::vector<std::uint8_t>& buffer) {
  // Tested before reading, so the buffer can pass the limit by almost one chunk: 1,048,575 bytes
  // plus 16,384 make 1,064,959.
  if (buffer.size() >= kMaxHandshakeInput)
    throw rtl::Exception(L"the server sent too much handshake data");
  std::uint8_t chunk[16384];
  const std::size_t got = connection_.ReadSome(chunk, sizeof chunk);
  buffer.insert(buffer.end(), chunk, chunk + got);
}

// Feeds received bytes to SChannel and sends its replies until it reports completion. The first
// handshake creates the context; a renegotiation passes false and continues with the existing one,
// starting from the bytes in input if there are any.
void TlsSession::RunHandshake(std::vector<std::uint8_t>& input, bool first) {
  ULONG request = kRequest;
  ULONG attributes = 0;
  TimeStamp expiry;
  SEC_WCHAR* target = target_.empty() ? nullptr : const_cast<SEC_WCHAR*>(target_.c_str());
  bool need_read = input.empty();
  // The opening call has no input and only creates the context and the client's first message.
  // SChannel must then ask to continue, because the server has not yet answered.
  if (first) {
    SecBuffer out = Buffer(SECBUFFER_TOKEN);
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
    const SECURITY_STATUS status =
        InitializeSecurityContextW(credentials_.Get(), nullptr, target, request, 0, 0, nullptr, 0,
                                   context_.Receive(), &out_desc, &attributes, &expiry);
    ContextBuffer token(out.pvBuffer);
    if (status != SEC_I_CONTINUE_NEEDED) throw rtl::Exception(StatusText(status));
    // Marked before sending, so the context is deleted even if the write throws.
    context_.MarkValid();
    SendToken(out);
    need_read = true;
  }
  bool retried_credentials = false;
  for (;;) {
    if (need_read) ReadInto(input);
    SecBuffer in[2] = {Buffer(SECBUFFER_TOKEN, input.data(), input.size()),
                       Buffer(SECBUFFER_EMPTY)};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
    SecBuffer out = Buffer(SECBUFFER_TOKEN);
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
    const SECURITY_STATUS status =
        InitializeSecurityContextW(credentials_.Get(), context_.Get(), target, request, 0, 0,
                                   &in_desc, 0, nullptr, &out_desc, &attributes, &expiry);
    ContextBuffer token(out.pvBuffer);
    // Nothing was consumed. The input stays as it is, the next read appends to it, and the whole
    // is offered again.
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      need_read = true;
      continue;
    }
    // The same input is offered again without reading, since the server has nothing more to send
    // yet. This is done once; a second such status falls through to the error below.
    if (status == SEC_I_INCOMPLETE_CREDENTIALS && !retried_credentials) {
      // The server asks for a client certificate: go on without one.
      request |= ISC_REQ_USE_SUPPLIED_CREDS;
      retried_credentials = true;
      need_read = false;
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
      try {
        SendToken(out);  // usually an alert telling the server why
      } catch (const rtl::Exception&) {
      }
      throw rtl::Exception(StatusText(status));
    }
    // Sent before the test for completion, because the last step can also produce a token that the
    // server is waiting for.
    SendToken(out);
    // SECBUFFER_EXTRA counts the unused bytes at the end of the input. With 3000 bytes and 500
    // extra, the first 2500 are erased and the rest start the next round or stay for the caller.
    if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
      input.erase(input.begin(), input.end() - in[1].cbBuffer);
    else
      input.clear();
    if (status == SEC_E_OK) return;
    // Leftover bytes are processed first; reading now could wait for a server that has already
    // sent everything.
    need_read = input.empty();
  }
}

// Splits the data into records of at most cbMaximumMessage bytes. If that is 16,384, a call with
// 40,000 bytes sends 16,384, 16,384 and 7,232. A size of 0 sends nothing.
void TlsSession::Write(const std::uint8_t* data, std::size_t size) {
  if (!open_) throw rtl::Exception(L"TLS session is closed");
  while (size > 0) {
    const std::size_t chunk = std::min<std::size_t>(size, sizes_.cbMaximumMessage);
    std::uint8_t* p = out_.data();
    // EncryptMessage works in place, so the text is copied between the room for header and trailer
    // and the caller's data stays unchanged.
    std::memcpy(p + sizes_.cbHeader, data, chunk);
    SecBuffer b[4] = {
        Buffer(SECBUFFER_STREAM_HEADER, p, sizes_.cbHeader),
        Buffer(SECBUFFER_DATA, p + sizes_.cbHeader, chunk),
        Buffer(SECBUFFER_STREAM_TRAILER, p + sizes_.cbHeader + chunk, sizes_.cbTrailer),
        Buffer(SECBUFFER_EMPTY)};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
    const SECURITY_STATUS status = EncryptMessage(context_.Get(), 0, &desc, 0);
    if (status != SEC_E_OK) throw rtl::Exception(L"TLS error: " + StatusText(status));
    // EncryptMessage updates the buffer sizes, and a trailer may come out shorter than cbTrailer,
    // so the sizes are added up afterwards.
    connection_.Write(p, std::size_t{b[0].cbBuffer} + b[1].cbBuffer + b[2].cbBuffer);
    data += chunk;
    size -= chunk;
  }
}

// Call only when no plain text is pending and spill_ is empty, as ReadSome sees to. On true,
// plain_ points into in_ or spill_; on false, in_ holds at most the start of a record.
bool TlsSession::DecryptPending() {
  while (in_end_ > in_begin_) {
    SecBuffer b[4] = {Buffer(SECBUFFER_DATA, in_.data() + in_begin_, in_end_ - in_begin_),
                      Buffer(SECBUFFER_EMPTY), Buffer(SECBUFFER_EMPTY), Buffer(SECBUFFER_EMPTY)};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
    const SECURITY_STATUS status = DecryptMessage(context_.Get(), &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED)
      throw rtl::Exception(L"TLS error: " + StatusText(status));
    const SecBuffer* data = nullptr;
    const SecBuffer* extra = nullptr;
    // Slot 0 is skipped because it went in as the ciphertext buffer; the plain text and the
    // surplus are looked for in the slots that were empty.
    for (int i = 1; i < 4; ++i) {
      if (b[i].BufferType == SECBUFFER_DATA) data = &b[i];
      if (b[i].BufferType == SECBUFFER_EXTRA && b[i].cbBuffer > 0) extra = &b[i];
    }
    // The surplus is the tail of the received range: with in_end_ at 5000 and 1200 extra bytes,
    // the next record starts at 3800.
    const std::size_t extra_size = extra ? extra->cbBuffer : 0;
    if (status == SEC_I_CONTEXT_EXPIRED) {
      // Cleared before throwing, so later reads and writes fail at once and Shutdown sends
      // nothing.
      open_ = false;
      throw rtl::Exception(L"Connection closed by the server");
    }
    if (status == SEC_I_RENEGOTIATE) {
      // The text lies inside in_, which Renegotiate overwrites, so it is saved in spill_ first.
      // With TLS 1.3 this status also announces messages that follow the handshake, and the
      // surplus bytes are the input for SChannel.
      if (data && data->cbBuffer > 0) {
        const auto* p = static_cast<const std::uint8_t*>(data->pvBuffer);
        spill_.assign(p, p + data->cbBuffer);
      }
      std::vector<std::uint8_t> input;
      if (extra) {
        const auto* p = static_cast<const std::uint8_t*>(extra->pvBuffer);
        input.assign(p, p + extra_size);
      }
      in_begin_ = in_end_ = 0;
      Renegotiate(input);
      if (!spill_.empty()) {
        plain_ = spill_.data();
        plain_size_ = spill_.size();
        return true;
      }
      continue;
    }
    // Wine reports close_notify and TLS 1.3 tickets as records with no data.
    in_begin_ = in_end_ - extra_size;
    if (data && data->cbBuffer > 0) {
      plain_ = static_cast<const std::uint8_t*>(data->pvBuffer);
      plain_size_ = data->cbBuffer;
      return true;
    }
  }
  return false;
}

void TlsSession::Renegotiate(std::vector<std::uint8_t>& input) {
  try {
    RunHandshake(input, false);
  } catch (const rtl::Exception& e) {
    open_ = false;
    throw rtl::Exception(L"TLS renegotiation failed: " + e.Message());
  }
  // Growing may move in_, which is harmless here because text from before the renegotiation has
  // been copied to spill_.
  if (input.size() > in_.size()) in_.resize(input.size());
  std::copy(input.begin(), input.end(), in_.begin());
  in_begin_ = 0;
  in_end_ = input.size();
}

// Waits until at least one byte of plain text is available, so 0 is returned only for a capacity
// of 0. What does not fit stays pending: of 16,384 bytes read with a capacity of 1,000, the next
// calls get the other 15,384.
std::size_t TlsSession::ReadSome(std::uint8_t* data, std::size_t capacity) {
  if (!open_) throw rtl::Exception(L"TLS session is closed");
  if (capacity == 0) return 0;
  while (plain_size_ == 0) {
    // Without this, text saved by an earlier renegotiation would be delivered a second time.
    spill_.clear();
    if (DecryptPending()) break;
    // Moves the incomplete record to the front to make room behind it. No plain text is pending at
    // this point, so nothing points into the buffer.
    if (in_begin_ > 0) {
      std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
      in_end_ -= in_begin_;
      in_begin_ = 0;
    }
    // The buffer is full and still holds no complete record. From 262,144 bytes two doublings
    // reach 1,048,576, where the next full buffer is an error.
    if (in_end_ == in_.size()) {
      if (in_.size() >= kMaxRecordBuffer) throw rtl::Exception(L"TLS error: record too large");
      in_.resize(in_.size() * 2);
    }
    in_end_ += connection_.ReadSome(in_.data() + in_end_, in_.size() - in_end_);
  }
  const std::size_t n = std::min(capacity, plain_size_);
  std::memcpy(data, plain_, n);
  plain_ += n;
  plain_size_ -= n;
  return n;
}

// The flag is set before anything is sent, so a repeated call does nothing. If open_ is already
// false, because the handshake failed or the server closed, no alert is sent.
void TlsSession::Shutdown() noexcept {
  if (!context_ || shut_down_) return;
  shut_down_ = true;
  const bool was_open = open_;
  open_ = false;
  if (!was_open) return;
  try {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control = Buffer(SECBUFFER_TOKEN, &type, sizeof type);
    SecBufferDesc control_desc{SECBUFFER_VERSION, 1, &control};
    // This only tells SChannel to shut down; the call without input that follows produces the
    // alert to send.
    if (ApplyControlToken(context_.Get(), &control_desc) != SEC_E_OK) return;
    SecBuffer out = Buffer(SECBUFFER_TOKEN);
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    TimeStamp expiry;
    SEC_WCHAR* target = target_.empty() ? nullptr : const_cast<SEC_WCHAR*>(target_.c_str());
    const SECURITY_STATUS status =
        InitializeSecurityContextW(credentials_.Get(), context_.Get(), target, kRequest, 0, 0,
                                   nullptr, 0, nullptr, &out_desc, &attributes, &expiry);
    ContextBuffer token(out.pvBuffer);
    if (status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) SendToken(out);
  } catch (...) {
    // The connection is going away anyway.
  }
}

}  // namespace tls
