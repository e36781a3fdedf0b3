#pragma once
// The version file service: credentials, tokens and the four requests.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/mw/codec.h"
#include "testserver/options.h"

namespace testserver {

// An open file being sent block by block.
struct Transfer {
  Transfer(int fd, std::string entry);
  Transfer(Transfer&& other) noexcept;
  Transfer(const Transfer&) = delete;
  ~Transfer();
  int fd;
  std::string entry;
  std::int64_t size = 0;   // of the file
  std::int64_t total = 0;  // what the replies announce
};

// What the service keeps for one connection.
struct ConnectionState {
  std::string token;
  std::map<std::int64_t, Transfer> transfers;
  std::int64_t next_handle = 1;
  std::uint64_t get_bytes_sent = 0;
  // The block a GET reply refers to; kept, so a block costs no fresh memory.
  std::vector<std::uint8_t> block;
};

class FileService {
 public:
  static constexpr const char* kServiceName = "TARVEL_VERS";
  static constexpr const char* kServiceVersion = "1.0";
  static constexpr std::size_t kMaxTransfersPerConnection = 64;

  // `options.root` must already be a real path.
  explicit FileService(const Options& options) : options_(options) {}

  // The reply to send, or nothing when the connection is to be dropped instead.
  std::optional<mw::Reply> Handle(const mw::Request& request, ConnectionState& state);

 private:
  mw::Value List(const mw::Value::Array& args) const;
  mw::Value Status(const mw::Value::Array& args);
  // The reply refers to `state.block`: it is valid until the next GET.
  std::optional<mw::Value> Get(const mw::Value::Array& args, ConnectionState& state) const;

  const Options& options_;
  std::atomic<std::uint64_t> status_requests_{0};
};

}  // namespace testserver
