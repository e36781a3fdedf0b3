#pragma once
// One client connection: read framed requests, answer each.
#include <openssl/ssl.h>

#include <cstdint>
#include <fstream>
#include <mutex>

#include "testserver/file_service.h"
#include "testserver/options.h"

namespace testserver {

// Records each received header as hex, one per line, for tests to read.
class FrameLog {
 public:
  explicit FrameLog(const std::filesystem::path& path) : out_(path, std::ios::app) {}
  void Record(const std::uint8_t* header, std::size_t size);

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

// Largest request the service reads; a larger announced size closes the connection.
constexpr std::size_t kMaxRequestSize = 1 << 20;

// Serves until the peer closes or a framing error; never throws.
void ServeConnection(int fd, const Options& options, FileService& service, SSL_CTX* tls,
                     FrameLog* frames) noexcept;

}  // namespace testserver
