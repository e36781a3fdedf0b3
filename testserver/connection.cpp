#include "testserver/connection.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/mw/framing.h"
#include "platform/rtl/exception.h"
#include "testserver/streams.h"

namespace testserver {
namespace {

std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& body, const Options& options) {
  std::vector<std::uint8_t> out;
  const auto size = static_cast<std::uint32_t>(body.size());
  if (options.tls) {
    const auto h = mw::WriteSizeHeader(size);
    out.assign(h.begin(), h.end());
  } else {
    auto h = mw::WriteVerifiedHeader(size);
    if (options.bad_header) h[18] = h[18] == '0' ? '1' : '0';
    out.assign(h.begin(), h.end());
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

void FrameLog::Record(const std::uint8_t* header, std::size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) line += ' ';
    line += kHex[header[i] >> 4];
    line += kHex[header[i] & 0xF];
  }
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << line << '\n' << std::flush;
}

void ServeConnection(int fd, const Options& options, FileService& service, SSL_CTX* tls,
                     FrameLog* frames) noexcept {
  try {
    SocketStream socket(fd);
    std::unique_ptr<TlsStream> session;
    if (tls) session = std::make_unique<TlsStream>(tls, socket);
    rtl::ByteStream& stream = session ? static_cast<rtl::ByteStream&>(*session) : socket;
    ConnectionState state;
    for (;;) {
      std::uint8_t header[mw::kVerifiedHeaderLength];
      const std::size_t header_size =
          options.tls ? mw::kSizeHeaderLength : mw::kVerifiedHeaderLength;
      stream.ReadExact(header, header_size);
      if (frames) frames->Record(header, header_size);
      const std::uint32_t size =
          options.tls ? mw::ReadSizeHeader(header) : mw::ReadVerifiedHeader(header);
      if (size > kMaxRequestSize) {
        std::fprintf(stderr, "request of %u bytes refused\n", size);
        break;
      }
      std::vector<std::uint8_t> body(size);
      stream.ReadExact(body.data(), body.size());
      if (options.stall) continue;

      std::optional<mw::Reply> reply;
      try {
        reply = service.Handle(mw::DecodeRequest(body.data(), body.size()), state);
      } catch (const rtl::Exception& e) {
        reply = mw::Reply{false, {}, "", e.what()};
      }
      if (!reply) break;  // a fault switch asked for the connection to drop
      const std::vector<std::uint8_t> reply_body =
          options.bad_reply ? std::vector<std::uint8_t>{0xC1, 0xC1, 0xC1, 0xC1}
                            : mw::EncodeReply(*reply);
      const std::vector<std::uint8_t> framed = Frame(reply_body, options);
      stream.Write(framed.data(), framed.size());
    }
    if (session) session->Shutdown();
  } catch (const rtl::Exception& e) {
    if (e.Message() != L"Connection closed") std::fprintf(stderr, "connection: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "connection: %s\n", e.what());
  }
}

}  // namespace testserver
