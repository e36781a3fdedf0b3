/*
 * Turns the command line into an Options value, or throws std::invalid_argument, whose text Run
 * prints above the usage. ParseOptions walks the arguments once and passes numbers to helpers that
 * take the whole text or refuse it. Combinations are checked after the loop, so the order of
 * options does not matter. Password and list files are read during the walk, so an unreadable one
 * stops the server before it listens.
 */
#include "testserver/options.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "platform/rtl/text.h"

namespace testserver {
namespace {

// 32 MiB, that is 33554432 bytes.
constexpr std::size_t kMaxBlockSize = 32u << 20;

// Reads an unsigned decimal number from 0 to max. The limit also lets callers cast the result to a
// narrower type without loss.
std::uint64_t Number(std::string_view name, std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars skips no spaces and takes no sign here, so " 5", "+5" and "-1" fail. "0x10" stops
  // after the 0 and fails the end test, and "70000" for a port parses but exceeds 65535.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) {
    throw std::invalid_argument(std::string(name) + ": not a number up to " + std::to_string(max) +
                                ": " + std::string(text));
  }
  return value;
}

double Float(std::string_view name, std::string_view text) {
  // strtod needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // For empty text strtod leaves end at the start, which is also the end of the text, so the end
  // test alone would accept it as 0.
  if (copy.empty() || end != copy.c_str() + copy.size())
    throw std::invalid_argument(std::string(name) + ": not a number: " + copy);
  return value;
}

// Strips all line ends at the end of the file, so "abc\r\n" gives "abc"; spaces stay part of the
// password. An empty file gives an empty password, which still counts as given.
std::string ReadPasswordFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("--password-file: cannot read " + path.string());
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// One entry per line; LF or CR LF ends a line, and the text after the last one is
// an entry only when it is not empty.
std::vector<std::string> ReadListFile(std::string_view option, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument(std::string(option) + ": cannot read " + path.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  // For "a\r\nb" the first round takes "a\r", drops the CR and moves start to 3; the second finds
  // no LF and takes "b". For "a\n" start reaches the size after one round, so no empty entry
  // follows, while an empty line in the middle does give one.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A CR counts as part of the line end only before an LF; at the end of an unterminated last
    // line it stays in the entry.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.pop_back();
    // Bytes that are not valid UTF-8 do not survive the trip to wide text and back, so a
    // difference reveals them.
    if (rtl::ToUtf8(rtl::FromUtf8(line)) != line) {
      throw std::invalid_argument(std::string(option) + ": line " +
                                  std::to_string(lines.size() + 1) + " is not UTF-8");
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

const char kUsage[] =
    "usage: tv_testserver --root DIR [--port N] [--port-file F] [--pid-file F]\n"
    "         --user U (--password P | --password-file F)\n"
    "         (--plain | --tls --cert F --key F) [--block-size N] [--max-lifetime S]\n"
    "         [--log-frames F] [--drop-after-bytes N] [--stall] [--bad-reply]\n"
    "         [--bad-header] [--fail-status-after N] [--get-total N] [--empty-block]\n"
    "         [--fail-get] [--trickle-ms N [--trickle-request LIST|STATUS|GET]]\n"
    "         [--files-list F] [--dirs-list F] [--status-create-time T]\n"
    "         [--status-modify-time T]\n";

// A repeated option overwrites the earlier value, and --password and --password-file overwrite
// each other in the same way.
Options ParseOptions(int argc, char** argv) {
  Options o;
  bool plain = false, have_user = false, have_password = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves i past the value, so the loop does not read it as an option. The next argument is
    // taken whatever it looks like: "--user --plain" makes "--plain" the user.
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw std::invalid_argument(std::string(arg) + ": value missing");
      return argv[++i];
    };
    if (arg == "--root") {
      o.root = std::string(value());
    } else if (arg == "--port") {
      o.port = static_cast<std::uint16_t>(Number(arg, value(), 65535));
    } else if (arg == "--port-file") {
      o.port_file = std::string(value());
    } else if (arg == "--pid-file") {
      o.pid_file = std::string(value());
    } else if (arg == "--user") {
      o.user = value();
      // Presence is kept apart from the text, so an empty user name given on purpose is accepted.
      have_user = true;
    } else if (arg == "--password") {
      o.password = value();
      have_password = true;
    } else if (arg == "--password-file") {
      o.password = ReadPasswordFile(std::string(value()));
      have_password = true;
    } else if (arg == "--plain") {
      plain = true;
    } else if (arg == "--tls") {
      o.tls = true;
    } else if (arg == "--cert") {
      o.cert = std::string(value());
    } else if (arg == "--key") {
      o.key = std::string(value());
    } else if (arg == "--block-size") {
      o.block_size = Number(arg, value(), kMaxBlockSize);
    } else if (arg == "--max-lifetime") {
      o.max_lifetime_seconds = static_cast<int>(Number(arg, value(), 86400));
    } else if (arg == "--log-frames") {
      o.log_frames = std::string(value());
    } else if (arg == "--drop-after-bytes") {
      // The optional keeps a given 0 distinct from an absent switch.
      o.drop_after_bytes = Number(arg, value(), UINT64_MAX);
    } else if (arg == "--stall") {
      o.stall = true;
    } else if (arg == "--bad-reply") {
      o.bad_reply = true;
    } else if (arg == "--bad-header") {
      o.bad_header = true;
    } else if (arg == "--fail-status-after") {
      o.fail_status_after = Number(arg, value(), UINT64_MAX);
    } else if (arg == "--get-total") {
      o.get_total = static_cast<std::int64_t>(Number(arg, value(), INT64_MAX));
    } else if (arg == "--empty-block") {
      o.empty_block = true;
    } else if (arg == "--fail-get") {
      o.fail_get = true;
    } else if (arg == "--status-create-time") {
      o.status_create_time = Float(arg, value());
    } else if (arg == "--status-modify-time") {
      o.status_modify_time = Float(arg, value());
    } else if (arg == "--trickle-ms") {
      o.trickle_ms = static_cast<int>(Number(arg, value(), 60000));
    } else if (arg == "--trickle-request") {
      o.trickle_request = value();
      // An empty value is refused here too, so an empty trickle_request after the loop means that
      // the option was not given.
      if (o.trickle_request != "LIST" && o.trickle_request != "STATUS" &&
          o.trickle_request != "GET") {
        throw std::invalid_argument("--trickle-request: one of LIST, STATUS and GET: " +
                                    o.trickle_request);
      }
    } else if (arg == "--files-list") {
      // An empty file still sets the optional, to a list without entries, which differs from
      // leaving the option out.
      o.files_list = ReadListFile(arg, std::string(value()));
    } else if (arg == "--dirs-list") {
      o.dirs_list = ReadListFile(arg, std::string(value()));
    } else {
      throw std::invalid_argument("unknown option: " + std::string(arg));
    }
  }
  if (o.root.empty()) throw std::invalid_argument("--root is required");
  if (!have_user || !have_password) {
    throw std::invalid_argument("--user and --password (or --password-file) are required");
  }
  // The two flags are equal when both or neither were given, so one comparison refuses both cases.
  if (plain == o.tls) throw std::invalid_argument("choose one of --plain and --tls");
  if (o.tls && (o.cert.empty() || o.key.empty())) {
    throw std::invalid_argument("--tls needs --cert and --key");
  }
  if (o.bad_header && o.tls) {
    throw std::invalid_argument("--bad-header needs --plain: the size header has no check");
  }
  // This tests whether the option was given, not its value: "--trickle-ms 0" satisfies it.
  if (!o.trickle_request.empty() && !o.trickle_ms) {
    throw std::invalid_argument("--trickle-request needs --trickle-ms");
  }
  // Number accepts 0, so the lower bounds of the block size and the lifetime are checked here.
  if (o.block_size == 0) throw std::invalid_argument("--block-size must be at least 1");
  if (o.max_lifetime_seconds <= 0) throw std::invalid_argument("--max-lifetime must be positive");
  return o;
}

}  // namespace testserver
