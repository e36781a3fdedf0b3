#pragma once
// A blocking, bidirectional byte channel: a socket, or a TLS session over one.
#include <cstddef>
#include <cstdint>

namespace rtl {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Sends all `size` bytes or throws rtl::Exception.
  virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
  // Blocks until at least one byte is read (returns 1..capacity) or throws
  // rtl::Exception: closed connection, time-out, protocol error.
  virtual std::size_t ReadSome(std::uint8_t* data, std::size_t capacity) = 0;

  void ReadExact(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const std::size_t got = ReadSome(data, size);
      data += got;
      size -= got;
    }
  }
};

// A session layered over a connection (TLS). Shutdown ends it politely before
// the connection closes; it never throws.
class SessionStream : public ByteStream {
 public:
  virtual void Shutdown() noexcept = 0;
};

}  // namespace rtl
