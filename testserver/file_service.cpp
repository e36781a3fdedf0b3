/*
 * Checks the credentials of each decoded request and answers it from the folder tree under the
 * configured root, turning refusals into error replies. A client first sends user name and
 * password, gets a token in the first successful reply and may send that token instead from then
 * on. Files travel in blocks: a GET with handle -1 opens a transfer, and later GETs name the
 * handle they got back. Token, open transfers and the block buffer live in the caller's
 * ConnectionState, while the STATUS counter belongs to the service and spans connections.
 */
#include "testserver/file_service.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/comma_text.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "testserver/root_path.h"

namespace testserver {
namespace {

// The days from 30 December 1899 to 1 January 1970, in milliseconds; ToDateTime adds them to shift
// Unix time to that earlier starting day.
constexpr std::int64_t kUnixEpochMs = 25569LL * 86'400'000;
constexpr std::int32_t kDirectoryAttribute = 16;

// Hashing first makes the comparison take the same time whatever the lengths.
bool SecretsEqual(const std::string& a, const std::string& b) {
  unsigned char ha[SHA256_DIGEST_LENGTH], hb[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), ha);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), hb);
  return CRYPTO_memcmp(ha, hb, sizeof ha) == 0;
}

// Writes 16 random bytes as 32 lowercase hex digits, high half first, so 0x3F gives "3f".
std::string NewToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw RequestError("Cannot make a token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

// UTC, rounded to the nearest millisecond, so values stay stable between requests.
double ToDateTime(const struct timespec& t) {
  // Adding half a millisecond before the division rounds to nearest: 1,499,999 ns gives 1 and
  // 1,500,000 ns gives 2. A result of 1000 simply carries into the next second.
  const std::int64_t ms =
      static_cast<std::int64_t>(t.tv_sec) * 1000 + (t.tv_nsec + 500'000) / 1'000'000;
  return rtl::MillisecondsToDateTime(ms + kUnixEpochMs);
}

struct Times {
  struct timespec create, access, modify;
};

Times FileTimes(const std::filesystem::path& path, const struct stat& st) {
  // The modification time stands in for the creation time unless statx supplies a real one below.
  Times t{st.st_mtim, st.st_atim, st.st_mtim};
#ifdef STATX_BTIME
  struct statx sx;
  // The call can succeed on a file system that keeps no birth time, so the returned mask has to be
  // tested as well.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    t.create = {static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
  }
#else
  (void)path;
#endif
  return t;
}

// Has to run before a handler indexes its arguments.
void CheckArgs(const mw::Value::Array& args, std::size_t count, const char* request) {
  if (args.size() != count) {
    throw RequestError(std::string(request) + " takes " + std::to_string(count) + " arguments");
  }
}

mw::Value CommaText(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wide;
  for (const std::string& e : entries) wide.push_back(rtl::FromUtf8(e));
  return mw::Value(rtl::ToUtf8(rtl::JoinCommaText(wide)));
}

mw::Reply Error(const std::string& text) {
  mw::Reply r;
  r.ok = false;
  r.error = text;
  return r;
}

}  // namespace

Transfer::Transfer(int f, std::string e) : fd(f), entry(std::move(e)) {}
Transfer::Transfer(Transfer&& o) noexcept
    : fd(o.fd), entry(std::move(o.entry)), size(o.size), total(o.total) {
  // The destructor closes any descriptor that is not negative, so without this the moved-from
  // object would close the file now held by the map.
  o.fd = -1;
}
Transfer::~Transfer() {
  if (fd >= 0) ::close(fd);
}

std::optional<mw::Reply> FileService::Handle(const mw::Request& request, ConnectionState& state) {
  try {
    bool issue_token = false;
    if (!request.token.empty()) {
      if (state.token.empty() || !SecretsEqual(request.token, state.token)) {
        return Error("Access denied: unknown token");
      }
    } else {
      // Both comparisons finish before the test, so a wrong user name does not skip the password
      // check.
      const bool user_ok = SecretsEqual(request.username, options_.user);
      const bool password_ok = SecretsEqual(request.password, options_.password);
      if (!(user_ok && password_ok)) return Error("Access denied: wrong user name or password");
      // Logging in again on the same connection keeps the token already issued.
      issue_token = state.token.empty();
    }
    if (request.service != kServiceName) return Error("Unknown service: " + request.service);
    if (request.version != kServiceVersion) {
      return Error("Unknown version " + request.version + " of service " + kServiceName);
    }
    mw::Reply reply;
    if (request.name == "LIST") {
      reply.result = List(request.args);
    } else if (request.name == "STATUS") {
      reply.result = Status(request.args);
    } else if (request.name == "GET") {
      auto block = Get(request.args, state);
      if (!block) return std::nullopt;
      reply.result = std::move(*block);
    } else if (request.name == "RELEASE") {
      CheckArgs(request.args, 1, "RELEASE");
      // Erasing closes the file through the Transfer destructor; an unknown handle erases nothing
      // and still gets a successful reply.
      state.transfers.erase(request.args[0].AsInt());
    } else {
      return Error("Unknown request: " + request.name);
    }
    // Reached only when the request succeeded, so a failed first request leaves the connection
    // without a token.
    if (issue_token) state.token = NewToken();
    reply.token = state.token;
    return reply;
  } catch (const RequestError& e) {
    return Error(e.what());
  } catch (const rtl::Exception& e) {
    return Error("Bad arguments for " + request.name + ": " + e.what());
  }
}

mw::Value FileService::List(const mw::Value::Array& args) const {
  CheckArgs(args, 3, "LIST");
  const std::string& mask = args[0].AsString();
  const bool recurse = args[1].AsBool();
  const bool dirs_only = args[2].AsBool();
  if (mask.find_first_of("\\/") != std::string::npos)
    throw RequestError("Unsupported mask: " + mask);
  // A configured list replaces the scan of the root, and the mask and recursion flag then have no
  // effect.
  const auto& given = dirs_only ? options_.dirs_list : options_.files_list;
  if (given) return CommaText(*given);
  return CommaText(ListEntries(options_.root, mask, recurse, dirs_only));
}

mw::Value FileService::Status(const mw::Value::Array& args) {
  CheckArgs(args, 1, "STATUS");
  const std::string& entry = args[0].AsString();
  // Counted before the path is looked up, so requests for absent files count too. With a limit of
  // 4, requests 1 to 4 pass and the fifth and later ones fail.
  const std::uint64_t count = ++status_requests_;
  if (options_.fail_status_after && count > *options_.fail_status_after) {
    throw RequestError("Injected failure of STATUS request " + std::to_string(count));
  }
  const std::filesystem::path path = ResolveInsideRoot(options_.root, entry);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw RequestError("File not found: " + entry);
  const bool dir = S_ISDIR(st.st_mode);
  if (!dir && !S_ISREG(st.st_mode)) throw RequestError("Not a file: " + entry);
  // The size is a 32-bit count; a file it cannot describe reports -1 so clients skip it.
  const std::int64_t size = dir ? 0 : st.st_size > INT32_MAX ? -1 : st.st_size;
  const Times t = FileTimes(path, st);
  return mw::Value(mw::Value::Array{
      mw::Value(size), mw::Value(options_.status_create_time.value_or(ToDateTime(t.create))),
      mw::Value(ToDateTime(t.access)),
      mw::Value(options_.status_modify_time.value_or(ToDateTime(t.modify))),
      mw::Value(dir ? kDirectoryAttribute : 0)});
}

std::optional<mw::Value> FileService::Get(const mw::Value::Array& args,
                                          ConnectionState& state) const {
  if (options_.fail_get) throw RequestError("Injected failure of GET request");
  CheckArgs(args, 3, "GET");
  std::int64_t handle = args[0].AsInt();
  const std::int64_t offset = args[1].AsInt();
  const std::string& entry = args[2].AsString();
  auto it = state.transfers.end();
  if (handle == -1) {
    if (state.transfers.size() >= kMaxTransfersPerConnection) {
      throw RequestError("Too many open transfers");
    }
    const std::filesystem::path path = ResolveInsideRoot(options_.root, entry);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw RequestError("File not found: " + entry);
    // Takes over the descriptor at once, so the throw below closes it too.
    Transfer transfer(fd, entry);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw RequestError("Not a file: " + entry);
    transfer.size = st.st_size;
    transfer.total = options_.get_total ? *options_.get_total : st.st_size;
    // Handles count up from 1 and are not reused within a connection, which keeps them apart from
    // the -1 that asks for a new transfer.
    handle = state.next_handle++;
    it = state.transfers.emplace(handle, std::move(transfer)).first;
  } else {
    it = state.transfers.find(handle);
    if (it == state.transfers.end()) throw RequestError("Unknown handle " + std::to_string(handle));
    // Compares the name as sent, so another spelling of the same path is refused.
    if (it->second.entry != entry) {
      throw RequestError("Handle " + std::to_string(handle) + " belongs to another file");
    }
  }
  const Transfer& t = it->second;
  // An offset equal to the total is allowed: an empty file starts at 0 of 0 and gets one empty,
  // final block.
  if (offset < 0 || offset > t.total) {
    state.transfers.erase(it);
    throw RequestError("Offset out of range: " + std::to_string(offset));
  }
  // A total other than the size sends the real data up to whichever ends first,
  // then empty blocks.
  const std::int64_t end = std::min(t.total, t.size);
  // With size 10, total 25 and blocks of 4, offsets 0, 4 and 8 give 4, 4 and 2 bytes; at offset 10
  // the count is 0.
  auto count = static_cast<std::size_t>(
      std::clamp<std::int64_t>(end - offset, 0, static_cast<std::int64_t>(options_.block_size)));
  if (options_.empty_block && offset == 0) count = 0;
  // The sum covers all files of the connection. With a limit of 100 and 96 sent, a block of 4
  // still goes out and one of 5 drops the connection unread.
  if (options_.drop_after_bytes && state.get_bytes_sent + count > *options_.drop_after_bytes) {
    return std::nullopt;
  }
  // The buffer only grows, and its data pointer is taken afterwards because resizing may move it.
  if (state.block.size() < count) state.block.resize(count);
  std::uint8_t* data = state.block.data();
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(t.fd, data + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes here means the file has become shorter than it was when opened.
    if (n <= 0) {
      state.transfers.erase(it);
      throw RequestError("File changed while being read: " + entry);
    }
    got += static_cast<std::size_t>(n);
  }
  state.get_bytes_sent += count;
  const std::int64_t reached = offset + static_cast<std::int64_t>(count);
  // Copied because erasing the transfer below ends the life of what t refers to.
  const std::int64_t total = t.total;
  // The last block releases the state itself; nothing is left to release.
  if (reached == total) {
    state.transfers.erase(it);
    handle = -1;
  }
  return mw::Value(mw::Value::Array{mw::Value(handle), mw::Value(reached), mw::Value(total),
                                    mw::Value(mw::Value::BinaryView(data, count))});
}

}  // namespace testserver
