// tv_testserver: the version file service that the tests talk to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "testserver/connection.h"
#include "testserver/file_service.h"
#include "testserver/options.h"
#include "testserver/streams.h"

namespace {

// Written beside and renamed into place, so a poller never reads half a file.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& text) {
  // The temporary file sits in the target's own folder, because a rename replaces a file in one
  // step only within one file system. For "run/port" it is "run/port.tmp".
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text << '\n';
    // A full disk may show up only at the flush, so it is checked before the rename; on failure
    // the target keeps its old content.
    if (!out.flush()) throw std::runtime_error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, path);
}

int Listen(std::uint16_t port, std::uint16_t& bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Loopback only: the service holds a password and serves files to anyone who knows it.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    throw std::runtime_error("listen on port " + std::to_string(port) + ": " +
                             std::strerror(errno));
  }
  // For port 0 the kernel picks the port during bind, so the number is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  bound = ntohs(addr.sin_port);
  return fd;
}

// Gives 2 for a bad command line or root and 1 when accept fails; exceptions from the later setup
// steps go up to main, which also gives 1.
int Run(int argc, char** argv) {
  testserver::Options options;
  try {
    options = testserver::ParseOptions(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "tv_testserver: %s\n%s", e.what(), testserver::kUsage);
    return 2;
  }
  std::error_code ec;
  // ResolveInsideRoot compares paths as text after resolving links, so the root must have its own
  // links resolved first.
  options.root = std::filesystem::canonical(options.root, ec);
  if (ec || !std::filesystem::is_directory(options.root)) {
    std::fprintf(stderr, "tv_testserver: --root is not a folder\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  testserver::SslContext tls;
  // In plain mode the context stays null, and ServeConnection gets that null pointer.
  if (options.tls) tls = testserver::MakeServerContext(options.cert, options.key);
  std::unique_ptr<testserver::FrameLog> frames;
  if (!options.log_frames.empty())
    frames = std::make_unique<testserver::FrameLog>(options.log_frames);

  std::uint16_t port = 0;
  const int listener = Listen(options.port, port);
  // Both files appear only once the socket listens, so a test that has read the port can connect
  // at once; the backlog holds it until the accept loop runs.
  if (!options.pid_file.empty()) WriteFileAtomically(options.pid_file, std::to_string(::getpid()));
  if (!options.port_file.empty()) WriteFileAtomically(options.port_file, std::to_string(port));
  std::printf("listening on %u\n", port);
  // Piped output is fully buffered, and this process may run for minutes without filling the
  // buffer.
  std::fflush(stdout);

  // A forgotten server ends by itself.
  std::thread([seconds = options.max_lifetime_seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The process leaves through _exit, which runs no destructors or exit handlers while
    // connection threads may still be using the shared objects.
    std::fprintf(stderr, "tv_testserver: lifetime of %d s over\n", seconds);
    ::_exit(0);
  }).detach();

  testserver::FileService service(options);
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These two errors concern one call or one client that gave up early, so the listener is
      // still good.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::fprintf(stderr, "tv_testserver: accept: %s\n", std::strerror(errno));
      return 1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // std::thread copies its arguments; the reference wrappers make all connections share one
    // Options and one FileService.
    std::thread(testserver::ServeConnection, fd, std::cref(options), std::ref(service), tls.get(),
                frames.get())
        .detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tv_testserver: %s\n", e.what());
    return 1;
  }
}
