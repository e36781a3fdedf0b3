#include "testserver/connection.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/mw/framing.h"
#include "platform/rtl/exception.h"
#include "testserver/streams.h"

namespace testserver {
namespace {

// Header and body in `out`, which the connection keeps: a megabyte block then
// costs one copy into it and no fresh pages.
void Frame(const mw::Reply& reply, const Options& options, std::vector<std::uint8_t>& out) {
  const std::size_t header_size = options.tls ? mw::kSizeHeaderLength : mw::kVerifiedHeaderLength;
  out.assign(header_size, 0);
  if (options.bad_reply) {
    out.insert(out.end(), {0xC1, 0xC1, 0xC1, 0xC1});
  } else {
    mw::AppendReply(reply, out);
  }
  const auto size = static_cast<std::uint32_t>(out.size() - header_size);
  if (options.tls) {
    const auto h = mw::WriteSizeHeader(size);
    std::copy(h.begin(), h.end(), out.begin());
  } else {
    auto h = mw::WriteVerifiedHeader(size);
    if (options.bad_header) h[18] = h[18] == '0' ? '1' : '0';
    std::copy(h.begin(), h.end(), out.begin());
  }
}

// Each byte is its own write, so a TLS peer gets it as its own record too.
// False when the peer went away meanwhile: waiting for its hang-up instead of
// sleeping ends the connection at once, with nothing to report.
bool Trickle(rtl::ByteStream& stream, int fd, const std::vector<std::uint8_t>& bytes, int ms) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    pollfd hangup{fd, POLLRDHUP, 0};
    if (i > 0 && ::poll(&hangup, 1, ms) > 0) return false;
    try {
      stream.Write(&bytes[i], 1);
    } catch (const rtl::Exception&) {
      return false;
    }
  }
  return true;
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
    std::vector<std::uint8_t> framed;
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
      std::string name;
      try {
        const mw::Request request = mw::DecodeRequest(body.data(), body.size());
        name = request.name;
        reply = service.Handle(request, state);
      } catch (const rtl::Exception& e) {
        reply = mw::Reply{false, {}, "", e.what()};
      }
      if (!reply) break;  // a fault switch asked for the connection to drop
      Frame(*reply, options, framed);
      if (options.trickle_ms &&
          (options.trickle_request.empty() || name == options.trickle_request)) {
        if (!Trickle(stream, socket.fd(), framed, *options.trickle_ms)) return;
      } else {
        stream.Write(framed.data(), framed.size());
      }
    }
    if (session) session->Shutdown();
  } catch (const ConnectionClosed&) {
    // the client hung up between requests or mid-frame: nothing to report
  } catch (const std::exception& e) {
    std::fprintf(stderr, "connection: %s\n", e.what());
  }
}

}  // namespace testserver
