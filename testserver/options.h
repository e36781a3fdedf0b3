#pragma once
// The test service's command line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testserver {

struct Options {
  std::filesystem::path root;
  std::uint16_t port = 0;  // 0: any free port
  std::filesystem::path port_file, pid_file, log_frames;
  std::string user, password;
  bool tls = false;
  std::filesystem::path cert, key;
  // Of the sizes the benchmark tries, the fastest for TLS and plain together.
  std::size_t block_size = 512 << 10;
  int max_lifetime_seconds = 600;
  // Fault switches for tests.
  std::optional<std::uint64_t> drop_after_bytes;
  bool stall = false;
  bool bad_reply = false;
  bool bad_header = false;
  std::optional<std::uint64_t> fail_status_after;
  std::optional<std::int64_t> get_total;  // announced by every GET reply in place of the size
  bool empty_block = false;
  bool fail_get = false;
  // Reported by every STATUS reply in place of the file's times ("nan" and
  // "1e308" included).
  std::optional<double> status_create_time, status_modify_time;
  std::optional<int> trickle_ms;
  std::string trickle_request;  // empty: every request
  // LIST answers, in place of walking the root.
  std::optional<std::vector<std::string>> files_list, dirs_list;
};

// Throws std::invalid_argument with a message for the user.
Options ParseOptions(int argc, char** argv);
extern const char kUsage[];

}  // namespace testserver
