// The test service as a separate process, spoken to with the shared codec and framing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <thread>

#include "platform/mw/codec.h"
#include "platform/mw/framing.h"
#include "platform/rtl/comma_text.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "testserver/options.h"
#include "testserver/streams.h"

namespace {
namespace fs = std::filesystem;
using mw::Value;

// A file that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps line ends as given, and the stream is closed on return, so a service started
// next sees the whole file.
void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A request with the credentials, as it goes in a frame.
std::vector<std::uint8_t> Encoded(const std::string& name, Value::Array args) {
  // The last field is the token, left empty here, so the request stands on its user name and
  // password.
  return mw::EncodeRequest({"TARVEL_VERS", "1.0", name, std::move(args), "updater", "s3cret", ""});
}

// The service runs in its own process for the life of one object; its errors go
// to dir/server.log.
class Server {
 public:
  // Starts the service and returns once its port is known. The common arguments go in front of the
  // caller's, and port 0 lets the system pick a free one, which is then read back from the port
  // file.
  Server(const fs::path& dir, std::vector<std::string> args) {
    const fs::path port_file = dir / "port";
    // Several services may run one after another in the same folder. A port file left by the last
    // one would end the wait below at once and give a dead port.
    fs::remove(port_file);
    args.insert(args.begin(), {TV_TESTSERVER_PATH, "--root", (dir / "root").string(), "--user",
                               "updater", "--password", "s3cret", "--port", "0", "--port-file",
                               port_file.string(), "--max-lifetime", "60"});
    pid_ = ::fork();
    if (pid_ == 0) {
      // The pointers lead into the strings of args, which stay alive until execv replaces the
      // process. execv needs the null pointer at the end.
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      // Appending keeps the messages of earlier services of the same test.
      const int log = ::open((dir / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(log, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Waits up to 5 seconds, 500 steps of 10 ms.
    for (int i = 0; i < 500 && !fs::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If the file never appeared, the text is empty and stoi throws, which fails the test here
    // instead of at a later connect.
    port_ = static_cast<std::uint16_t>(std::stoi(ReadText(port_file)));
  }
  // A test may have called Stop itself to see the status; pid_ is then -1 and nothing is left to
  // end.
  ~Server() {
    if (pid_ > 0) Stop();
  }
  // The wait status after SIGTERM.
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // kill with -1 would signal every process this user may signal, so the old id must not be used
    // again and the destructor checks for a positive one.
    pid_ = -1;
    return status;
  }
  std::uint16_t port() const { return port_; }
  // The service's threads, as /proc lists them.
  int Threads() const {
    const fs::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    // A default-made iterator is the end, so the distance is the number of entries, one for each
    // thread.
    return static_cast<int>(std::distance(fs::directory_iterator(tasks), fs::directory_iterator()));
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Returns a connected descriptor that the caller takes over. A failed connect is recorded with
// EXPECT, since ASSERT cannot be used in a function that returns a value.
int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  // Reads give up after 5 seconds, so a silent service fails a test instead of hanging it.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// The client side of TLS over a descriptor that it does not own: SSL_set_fd leaves closing to
// others. No certificate check is set up, so the self-signed certificate of the tests is accepted.
class TlsClient : public rtl::ByteStream {
 public:
  explicit TlsClient(int fd) : ctx_(SSL_CTX_new(TLS_client_method())), ssl_(SSL_new(ctx_)) {
    SSL_set_fd(ssl_, fd);
    if (SSL_connect(ssl_) != 1) throw rtl::Exception(L"TLS handshake failed");
  }
  ~TlsClient() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  void Write(const std::uint8_t* data, std::size_t size) override {
    std::size_t n = 0;
    // Without partial writes enabled, success means that all of the data went out, so n needs no
    // look.
    if (SSL_write_ex(ssl_, data, size, &n) != 1) throw rtl::Exception(L"TLS write");
  }
  std::size_t ReadSome(std::uint8_t* data, std::size_t capacity) override {
    std::size_t n = 0;
    // A timeout, an error and an orderly close all end here, so a normal return means at least one
    // byte and the loops that call this make progress.
    if (SSL_read_ex(ssl_, data, capacity, &n) != 1) throw rtl::Exception(L"Connection closed");
    return n;
  }
  int version() const { return SSL_version(ssl_); }

 private:
  // Declared before ssl_ because members are set up in this order and the session is made from the
  // context.
  SSL_CTX* ctx_;
  SSL* ssl_;
};

// One connection, speaking plain or TLS framing.
class Client {
 public:
  // The plain connection comes first; the TLS handshake then runs over the same descriptor.
  explicit Client(std::uint16_t port, bool tls = false) : socket_(Connect(port)) {
    if (tls) tls_ = std::make_unique<TlsClient>(socket_.fd());
  }
  // The cast gives both branches one type. Reads and writes go through here, so the rest of the
  // class need not know which kind of connection it has.
  rtl::ByteStream& stream() { return tls_ ? static_cast<rtl::ByteStream&>(*tls_) : socket_; }
  // Null on a plain connection.
  TlsClient* tls() { return tls_.get(); }
  // Replaces the 5 seconds set by Connect. The seconds part is fixed at 0, so the argument must
  // stay below 1,000,000.
  void SetReadTimeout(long microseconds) {
    timeval tv{0, microseconds};
    ::setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // Frames any bytes, even ones that are no request, which lets tests send broken bodies. The
  // header depends on the connection: TLS carries the bare size, plain a header with a check
  // value.
  void SendRaw(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> framed;
    if (tls_) {
      const auto h = mw::WriteSizeHeader(static_cast<std::uint32_t>(body.size()));
      framed.assign(h.begin(), h.end());
    } else {
      const auto h = mw::WriteVerifiedHeader(static_cast<std::uint32_t>(body.size()));
      framed.assign(h.begin(), h.end());
    }
    framed.insert(framed.end(), body.begin(), body.end());
    stream().Write(framed.data(), framed.size());
  }
  // One framed reply; `reads` counts the reads that took, header and body apart.
  std::vector<std::uint8_t> ReceiveRaw(int* reads = nullptr) {
    // Loops because a read may return less than was asked for. Each pass is counted just before
    // its read, and a size of 0 causes no read at all.
    const auto read_exact = [&](std::uint8_t* data, std::size_t size) {
      for (std::size_t got = 0; got < size; got += stream().ReadSome(data + got, size - got)) {
        if (reads) ++*reads;
      }
    };
    std::uint8_t h[mw::kVerifiedHeaderLength];
    const std::size_t n = tls_ ? mw::kSizeHeaderLength : mw::kVerifiedHeaderLength;
    read_exact(h, n);
    // A header whose check value is wrong throws here, before a body is awaited.
    const std::uint32_t size = tls_ ? mw::ReadSizeHeader(h) : mw::ReadVerifiedHeader(h);
    std::vector<std::uint8_t> body(size);
    read_exact(body.data(), size);
    return body;
  }
  // Sends the token of an earlier reply along with the password; passing an empty password leaves
  // the token to stand alone.
  mw::Reply Call(const std::string& name, Value::Array args,
                 const std::string& password = "s3cret") {
    mw::Request r{"TARVEL_VERS", "1.0", name, std::move(args), "updater", password, token_};
    return Call(r);
  }
  // Sends the request exactly as given, with its own token field, not the remembered one.
  mw::Reply Call(const mw::Request& r) {
    SendRaw(mw::EncodeRequest(r));
    const auto body = ReceiveRaw();
    mw::Reply reply = mw::DecodeReply(body.data(), body.size());
    // A reply without a token leaves the remembered one in place.
    if (!reply.token.empty()) token_ = reply.token;
    return reply;
  }
  // True when the peer closed without sending anything more.
  bool Closed() {
    std::uint8_t b;
    try {
      stream().ReadSome(&b, 1);
      return false;
    } catch (const rtl::Exception&) {
      // A read that times out throws as well, so silence also counts as closed; the stall test
      // relies on that.
      return true;
    }
  }
  // Open to the tests, which plant a token from another connection here.
  std::string token_;

 private:
  testserver::SocketStream socket_;
  // Declared after socket_, so it is destroyed first, while the stream whose descriptor it uses
  // still exists.
  std::unique_ptr<TlsClient> tls_;
};

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("tv_server_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "root" / "Bin");
    fs::create_directories(dir_ / "root" / "Мои данные");
    // The bytes repeat after 251, which does not divide 1000. Blocks of 1000 bytes therefore start
    // at different points of the pattern, and one taken from the wrong offset would not match.
    for (int i = 0; i < 2500; ++i) payload_ += static_cast<char>((i * 7) % 251);
    WriteBytes(dir_ / "root" / "Bin" / "Tarvel.exe", payload_);
    WriteBytes(dir_ / "root" / "Мои данные" / "отчёт 1.txt", "abc");
    WriteBytes(dir_ / "root" / "empty.dat", "");
  }
  void TearDown() override {
    // The log must be printed before the folder is removed. The service is a local of the test
    // body, so it has ended by now.
    if (HasFailure())
      std::fprintf(stderr, "server.log:\n%s", ReadText(dir_ / "server.log").c_str());
    fs::remove_all(dir_);
  }
  std::unique_ptr<Server> Start(std::vector<std::string> extra = {"--plain"}) {
    return std::make_unique<Server>(dir_, std::move(extra));
  }
  // TLS mode with a fresh self-signed certificate for 127.0.0.1.
  std::vector<std::string> TlsArgs() {
    // Runs the openssl command-line tool, which must be on the path. Its output is discarded, so a
    // failure shows only in the exit status checked below.
    const fs::path cert = dir_ / "cert.pem", key = dir_ / "key.pem";
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
        "/CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
    EXPECT_EQ(0, std::system(cmd.c_str()));
    return {"--tls", "--cert", cert.string(), "--key", key.string()};
  }
  // Fetches a whole file as a client does, by sending back the handle and offset of each reply
  // until the offset equals the announced total.
  std::string Download(Client& c, const std::string& path, int* blocks = nullptr) {
    std::string data;
    // Handle -1 asks for a new transfer. The total starts at -1, which differs from offset 0, so
    // even an empty file gets one request.
    std::int64_t handle = -1, offset = 0, total = -1;
    while (offset != total) {
      const mw::Reply r = c.Call("GET", {Value(handle), Value(offset), Value(path)});
      EXPECT_TRUE(r.ok) << r.error;
      // Going on after an error would repeat the same request without end.
      if (!r.ok) return data;
      const auto& a = r.result.AsArray();
      handle = a[0].AsInt();
      offset = a[1].AsInt();
      total = a[2].AsInt();
      const auto& bytes = a[3].AsBinary();
      data.append(bytes.begin(), bytes.end());
      if (blocks) ++*blocks;
    }
    EXPECT_EQ(-1, handle);  // the last block released the state
    return data;
  }

  fs::path dir_;
  std::string payload_;
};

TEST_F(ServerTest, ListsStatsAndDownloadsInBlocks) {
  auto server = Start({"--plain", "--block-size", "1000"});
  Client c(server->port());
  // The arguments are the mask, whether to go into subfolders, and whether to list folders alone.
  mw::Reply dirs = c.Call("LIST", {Value("*.*"), Value(true), Value(true)});
  ASSERT_TRUE(dirs.ok) << dirs.error;
  EXPECT_EQ((std::vector<std::wstring>{L"Bin", L"Мои данные"}),
            rtl::SplitCommaText(rtl::FromUtf8(dirs.result.AsString())));
  mw::Reply all = c.Call("LIST", {Value("*.*"), Value(true), Value(false)});
  EXPECT_EQ((std::vector<std::wstring>{L"Bin", L"Мои данные", L"Bin\\Tarvel.exe", L"empty.dat",
                                       L"Мои данные\\отчёт 1.txt"}),
            rtl::SplitCommaText(rtl::FromUtf8(all.result.AsString())));

  // A modify time with sub-millisecond digits comes back rounded to the millisecond.
  const fs::path exe = dir_ / "root" / "Bin" / "Tarvel.exe";
  // The first entry is the access time and the second the modify time. 123,600,000 ns are 123.6
  // ms, which rounds to 124, not down to 123.
  const timespec times[2] = {{1709622489, 0},
                             {1709622489, 123'600'000}};  // 2024-03-05 07:08:09.1236
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, exe.c_str(), times, 0));
  mw::Reply st = c.Call("STATUS", {Value("Bin\\Tarvel.exe")});
  ASSERT_TRUE(st.ok) << st.error;
  const auto& s = st.result.AsArray();
  // The fields are size, create time, access time, modify time and attributes.
  ASSERT_EQ(5u, s.size());
  EXPECT_EQ(2500, s[0].AsInt());
  const rtl::DateTimeParts modify = rtl::DecodeDateTime(s[3].AsDouble());
  EXPECT_EQ(L"2024-03-05-07-08-09-124", rtl::FormatFileStamp(modify));
  // The doubles must be equal to the last bit: the time is rounded to a whole millisecond and then
  // encoded just as it is here.
  EXPECT_EQ(rtl::EncodeDateTime({2024, 3, 5, 7, 8, 9, 124}), s[3].AsDouble());
  EXPECT_EQ(rtl::EncodeDateTime({2024, 3, 5, 7, 8, 9, 0}), s[2].AsDouble());
  EXPECT_EQ(0, s[4].AsInt());
  const mw::Reply dir_status = c.Call("STATUS", {Value("Bin")});
  const auto& d = dir_status.result.AsArray();
  EXPECT_EQ(0, d[0].AsInt());
  // The attributes are 16 for a folder and 0 for a file, and a folder's size is given as 0.
  EXPECT_EQ(16, d[4].AsInt());

  int blocks = 0;
  EXPECT_EQ(payload_, Download(c, "Bin\\Tarvel.exe", &blocks));
  // 2500 bytes in blocks of 1000 come as 1000, 1000 and 500.
  EXPECT_EQ(3, blocks);
  EXPECT_EQ("abc", Download(c, "Мои данные/отчёт 1.txt"));
  EXPECT_EQ("", Download(c, "empty.dat"));
}

TEST_F(ServerTest, CredentialsAndTokens) {
  auto server = Start();
  Client c(server->port());
  const Value::Array list_args = {Value("*.*"), Value(true), Value(true)};
  // A refused login must not hand out a token, or the next call would succeed with it.
  mw::Reply refused = c.Call("LIST", list_args, "wrong");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ("Access denied: wrong user name or password", refused.error);
  EXPECT_TRUE(c.token_.empty());

  mw::Reply first = c.Call("LIST", list_args);
  ASSERT_TRUE(first.ok);
  ASSERT_FALSE(first.token.empty());
  // The token alone now authenticates, and the same token keeps coming back.
  mw::Reply second = c.Call("LIST", list_args, "");
  EXPECT_TRUE(second.ok) << second.error;
  EXPECT_EQ(first.token, second.token);

  // The real token with one character added must fail, so a match on its beginning is not enough.
  // User name and password are empty, which leaves the token to decide.
  mw::Request forged{"TARVEL_VERS", "1.0", "LIST", list_args, "", "", first.token + "0"};
  EXPECT_EQ("Access denied: unknown token", c.Call(forged).error);
  // A token is good only on the connection it was issued on.
  Client other(server->port());
  other.token_ = first.token;
  // This call also carries the right password, yet it is refused: a token that is present is
  // judged first and a wrong one is not made good by the password.
  EXPECT_EQ("Access denied: unknown token", other.Call("LIST", list_args).error);
}

TEST_F(ServerTest, ErrorReplies) {
  auto server = Start();
  Client c(server->port());
  // All cases run on one connection, so each also shows that the error before it left the
  // connection usable. The file named by ..\port does exist, one level above the root, so it is
  // the path rule that refuses it, not a missing file.
  const struct {
    mw::Request request;
    const char* error;
  } cases[] = {
      {{"OTHER", "1.0", "LIST", {}, "updater", "s3cret", ""}, "Unknown service: OTHER"},
      {{"TARVEL_VERS", "2.0", "LIST", {}, "updater", "s3cret", ""},
       "Unknown version 2.0 of service TARVEL_VERS"},
      {{"TARVEL_VERS", "1.0", "DELETE", {}, "updater", "s3cret", ""}, "Unknown request: DELETE"},
      {{"TARVEL_VERS", "1.0", "STATUS", {Value("Bin\\none.dll")}, "updater", "s3cret", ""},
       "File not found: Bin\\none.dll"},
      {{"TARVEL_VERS",
        "1.0",
        "GET",
        {Value(-1), Value(0), Value("..\\port")},
        "updater",
        "s3cret",
        ""},
       "Path leaves the root: ..\\port"},
      {{"TARVEL_VERS",
        "1.0",
        "GET",
        {Value(7), Value(0), Value("empty.dat")},
        "updater",
        "s3cret",
        ""},
       "Unknown handle 7"},
      {{"TARVEL_VERS", "1.0", "STATUS", {Value(1)}, "updater", "s3cret", ""},
       "Bad arguments for STATUS: Invalid data: expected a text, got an integer"},
      {{"TARVEL_VERS", "1.0", "STATUS", {}, "updater", "s3cret", ""}, "STATUS takes 1 arguments"},
  };
  for (const auto& tc : cases) {
    const mw::Reply r = c.Call(tc.request);
    EXPECT_FALSE(r.ok) << tc.error;
    EXPECT_EQ(tc.error, r.error);
  }
  // A body that does not decode gets an error reply; the connection stays usable.
  c.SendRaw({0x93, 0x01});
  const auto body = c.ReceiveRaw();
  const mw::Reply bad = mw::DecodeReply(body.data(), body.size());
  // Only the start of the message is compared; the rest is the decoder's own wording.
  EXPECT_EQ(0u, bad.error.rfind("Invalid data: ", 0)) << bad.error;
  EXPECT_TRUE(c.Call("STATUS", {Value("empty.dat")}).ok);
}

TEST_F(ServerTest, ReleaseEndsAnUnfinishedTransfer) {
  // The block size must be below the 2500 bytes of the file. Otherwise the first reply would
  // finish the transfer and return handle -1, with nothing left to release.
  auto server = Start({"--plain", "--block-size", "1000"});
  Client c(server->port());
  const mw::Reply first = c.Call("GET", {Value(-1), Value(0), Value("Bin\\Tarvel.exe")});
  const std::int64_t handle = first.result.AsArray()[0].AsInt();
  ASSERT_GT(handle, 0);
  // A handle is tied to the path it was opened with, so it cannot be used to read on in another
  // file.
  EXPECT_EQ("Handle " + std::to_string(handle) + " belongs to another file",
            c.Call("GET", {Value(handle), Value(1000), Value("empty.dat")}).error);
  EXPECT_TRUE(c.Call("RELEASE", {Value(handle)}).ok);
  EXPECT_TRUE(c.Call("RELEASE", {Value(handle)}).ok);  // unknown handles are not an error
  // After the release the handle is refused even with the right path and offset.
  EXPECT_EQ("Unknown handle " + std::to_string(handle),
            c.Call("GET", {Value(handle), Value(1000), Value("Bin\\Tarvel.exe")}).error);
}

TEST_F(ServerTest, FramingOnTheServerSide) {
  const fs::path frames = dir_ / "frames.txt";
  auto server = Start({"--plain", "--log-frames", frames.string()});
  {
    Client c(server->port());
    // Encoded a second time just to learn its size. The client has no token yet, so Call sends a
    // body of the same length and the two headers agree.
    const std::vector<std::uint8_t> body = mw::EncodeRequest(
        {"TARVEL_VERS", "1.0", "STATUS", {Value("empty.dat")}, "updater", "s3cret", ""});
    EXPECT_TRUE(c.Call("STATUS", {Value("empty.dat")}).ok);
    const auto h = mw::WriteVerifiedHeader(static_cast<std::uint32_t>(body.size()));
    std::string want;
    for (const std::uint8_t b : h) {
      // Two digits, a blank and the closing zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", b);
      want += hex;
    }
    want.back() = '\n';
    // The file is read as soon as the reply is in, so the service has to have written the line out
    // by the time it answers.
    EXPECT_EQ(want, ReadText(frames));
  }
  {
    // An announced size above 1 MiB closes the connection before anything is read.
    Client c(server->port());
    // 1,048,577 is the smallest size over the limit.
    const auto h = mw::WriteVerifiedHeader((1u << 20) + 1);
    c.stream().Write(h.data(), h.size());
    EXPECT_TRUE(c.Closed());
  }
  {
    Client c(server->port());
    auto h = mw::WriteVerifiedHeader(3);
    // The size is acceptable and the rest of the header intact; one changed byte is enough to end
    // the connection.
    h[0] = 'k';
    c.stream().Write(h.data(), h.size());
    EXPECT_TRUE(c.Closed());
  }
}

// Each block has its own service, which ends with the block and so before the next one starts in
// the same folder.
TEST_F(ServerTest, FaultSwitches) {
  {
    auto server = Start({"--plain", "--block-size", "1000", "--drop-after-bytes", "1500"});
    Client c(server->port());
    EXPECT_TRUE(c.Call("GET", {Value(-1), Value(0), Value("Bin\\Tarvel.exe")}).ok);
    // The first block of 1000 bytes stays below the limit of 1500 and the second crosses it, so
    // its reply breaks off and the read throws.
    EXPECT_THROW(c.Call("GET", {Value(1), Value(1000), Value("Bin\\Tarvel.exe")}), rtl::Exception);
  }
  {
    auto server = Start({"--plain", "--bad-reply"});
    Client c(server->port());
    EXPECT_THROW(c.Call("STATUS", {Value("empty.dat")}), rtl::Exception);
  }
  {
    auto server = Start({"--plain", "--bad-header"});
    Client c(server->port());
    // Caught by hand because the message matters too: it shows that the header was refused, not
    // that the connection was lost.
    try {
      c.Call("STATUS", {Value("empty.dat")});
      ADD_FAILURE() << "bad header accepted";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(L"Invalid data", e.Message());
    }
  }
  {
    auto server = Start({"--plain", "--fail-status-after", "1"});
    Client c(server->port());
    EXPECT_TRUE(c.Call("STATUS", {Value("empty.dat")}).ok);
    // The switch lets one request through; the number in the message counts STATUS requests, so
    // the second is the first to fail.
    EXPECT_EQ("Injected failure of STATUS request 2", c.Call("STATUS", {Value("empty.dat")}).error);
  }
  {
    auto server = Start({"--plain", "--fail-get"});
    Client c(server->port());
    const mw::Reply r = c.Call("GET", {Value(-1), Value(0), Value("Bin\\Tarvel.exe")});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(0u, r.error.rfind("Injected failure of GET request", 0)) << r.error;
    // The injected failure is an ordinary error reply, after which the same connection goes on
    // working.
    EXPECT_TRUE(c.Call("STATUS", {Value("Bin\\Tarvel.exe")}).ok);
  }
  {
    auto server =
        Start({"--plain", "--status-create-time", "1e308", "--status-modify-time", "nan"});
    Client c(server->port());
    const mw::Reply r = c.Call("STATUS", {Value("empty.dat")});
    const auto& s = r.result.AsArray();
    EXPECT_EQ(1e308, s[1].AsDouble());
    // NaN is unequal even to itself, so it cannot be compared with EXPECT_EQ. Both odd values have
    // to pass through the codec unchanged.
    EXPECT_TRUE(std::isnan(s[3].AsDouble()));
    EXPECT_TRUE(std::isfinite(s[2].AsDouble()));  // the access time stays the file's
  }
  {
    auto server = Start({"--plain", "--stall"});
    Client c(server->port());
    // 300 ms in place of 5 seconds, since this test has to sit out the whole wait.
    c.SetReadTimeout(300'000);
    // Sent raw because Call would wait for the reply and throw.
    c.SendRaw(mw::EncodeRequest(
        {"TARVEL_VERS", "1.0", "STATUS", {Value("empty.dat")}, "updater", "s3cret", ""}));
    EXPECT_TRUE(c.Closed());  // the read times out: no answer
  }
}

TEST_F(ServerTest, TlsWithSizeHeader) {
  const fs::path frames = dir_ / "frames.txt";
  std::vector<std::string> args = TlsArgs();
  args.insert(args.end(), {"--log-frames", frames.string()});
  auto server = Start(args);
  Client c(server->port(), true);
  EXPECT_GE(c.tls()->version(), TLS1_2_VERSION);
  EXPECT_EQ(payload_, Download(c, "Bin\\Tarvel.exe"));
  const std::string logged = ReadText(frames);
  // Four bytes take eight digits and three blanks between them, which puts the line end at
  // position 11.
  EXPECT_EQ(11u, logged.find('\n')) << logged;  // "XX XX XX XX": four bytes per header
}

TEST_F(ServerTest, GetRepliesWithFaultSwitches) {
  // One request and what it must bring: the offset asked for, the offset the reply says it
  // reached, and whether the reply ends the transfer by returning handle -1.
  struct Step {
    std::int64_t offset, reached;
    bool last;
  };
  // The steps are fixed instead of using Download, which would loop without end on replies that
  // make no progress.
  const struct {
    std::vector<std::string> args;
    std::int64_t total;
    std::vector<Step> steps;
  } cases[] = {
      // The transfer ends at the announced total, short of the file's end.
      {{"--get-total", "1500"}, 1500, {{0, 1000, false}, {1000, 1500, true}}},
      // Past the file's end the replies carry empty blocks and make no progress.
      {{"--get-total", "3000"},
       3000,
       {{0, 1000, false},
        {1000, 2000, false},
        {2000, 2500, false},
        {2500, 2500, false},
        {2500, 2500, false}}},
      {{"--get-total", "9223372036854775807"}, INT64_MAX, {{0, 1000, false}}},
      {{"--get-total", "0"}, 0, {{0, 0, true}}},
      // Offset 0 gets an empty block, however often it is asked for; others are served.
      {{"--empty-block"}, 2500, {{0, 0, false}, {0, 0, false}, {1000, 2000, false}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.args[0] + (tc.args.size() > 1 ? " " + tc.args[1] : ""));
    std::vector<std::string> args = {"--plain", "--block-size", "1000"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    // Made anew in each pass, so the service of one case has ended before the next one starts.
    auto server = Start(args);
    Client c(server->port());
    std::int64_t handle = -1;
    for (const Step& step : tc.steps) {
      const mw::Reply r =
          c.Call("GET", {Value(handle), Value(step.offset), Value("Bin\\Tarvel.exe")});
      ASSERT_TRUE(r.ok) << r.error;
      const auto& a = r.result.AsArray();
      EXPECT_EQ(step.reached, a[1].AsInt());
      EXPECT_EQ(tc.total, a[2].AsInt());
      const auto& bytes = a[3].AsBinary();
      // The block must hold just the bytes between the two offsets. At 2500 substr starts at the
      // very end of the payload, which is allowed and gives an empty string.
      EXPECT_EQ(payload_.substr(step.offset, step.reached - step.offset),
                std::string(bytes.begin(), bytes.end()));
      EXPECT_EQ(step.last, a[0].AsInt() == -1);
      // The next request continues with the handle from this reply, as a real client would.
      handle = a[0].AsInt();
    }
  }
  // An empty file has no block at offset 0 to empty.
  auto server = Start({"--plain", "--empty-block"});
  Client c(server->port());
  // The total is 0 here, so the first reply completes the transfer and Download returns.
  EXPECT_EQ("", Download(c, "empty.dat"));
}

TEST_F(ServerTest, TrickleSendsChosenRepliesByteByByte) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    std::vector<std::string> args = tls ? TlsArgs() : std::vector<std::string>{"--plain"};
    // Only STATUS replies are slowed; the LIST call below shows that other replies still arrive in
    // one piece.
    args.insert(args.end(), {"--trickle-ms", "10", "--trickle-request", "STATUS"});
    auto server = Start(args);
    Client c(server->port(), tls);
    // Sent and received raw, since Call does not report the number of reads.
    c.SendRaw(Encoded("LIST", {Value("*.*"), Value(true), Value(true)}));
    int reads = 0;
    c.ReceiveRaw(&reads);
    EXPECT_EQ(2, reads);  // header and body, each whole

    c.SendRaw(Encoded("STATUS", {Value("Bin\\Tarvel.exe")}));
    reads = 0;
    const auto body = c.ReceiveRaw(&reads);
    const mw::Reply r = mw::DecodeReply(body.data(), body.size());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(2500, r.result.AsArray()[0].AsInt());
    // One byte a read; a busy test machine may now and then find two waiting.
    const std::size_t header = tls ? mw::kSizeHeaderLength : mw::kVerifiedHeaderLength;
    // For a reply of 60 bytes in all, more than 30 reads are required: one a byte would be 60, and
    // pairs that arrive together bring the number down.
    EXPECT_GT(static_cast<std::size_t>(reads), (header + body.size()) / 2);
  }
}

TEST_F(ServerTest, TrickleEndsWithTheClient) {
  // 50 ms a byte makes the 2500 bytes of the file last more than 125 seconds, far longer than the
  // test waits.
  auto server = Start({"--plain", "--trickle-ms", "50", "--trickle-request", "GET"});
  int busy_threads = 0;
  const auto get = Encoded("GET", {Value(-1), Value(0), Value("Bin\\Tarvel.exe")});
  {
    // The reply would take two minutes; the client leaves after its first byte.
    Client c(server->port());
    c.SendRaw(get);
    std::uint8_t b;
    // The first byte proves that the connection's thread is at work, so the count taken next
    // includes it.
    c.stream().ReadSome(&b, 1);
    busy_threads = server->Threads();
  }
  // Waits up to 5 seconds for the count to fall by one, which means that the thread serving the
  // departed client has ended.
  for (int i = 0; i < 100 && server->Threads() != busy_threads - 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(busy_threads - 1, server->Threads()) << "the trickling connection lives on";
  Client c(server->port());
  EXPECT_TRUE(c.Call("STATUS", {Value("empty.dat")}).ok);

  // A connection in the middle of a trickle does not hold up SIGTERM.
  c.SendRaw(get);
  std::uint8_t b;
  // Makes sure that the reply has begun before the signal is sent.
  c.stream().ReadSome(&b, 1);
  const int status = server->Stop();
  // The process is ended by the signal itself, not by an exit of its own.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // Neither the client that left in the middle of a reply nor the signal may leave a message in
  // the log.
  EXPECT_EQ("", ReadText(dir_ / "server.log"));
}

TEST_F(ServerTest, ListsFromFiles) {
  fs::create_directories(dir_ / "root" / "sub");
  WriteBytes(dir_ / "root" / "sub" / "x.txt", "xyz");
  // Mixes both separators and both line ends, with an empty line, a missing file and a name with a
  // blank.
  WriteBytes(dir_ / "files.txt", "sub/x.txt\r\nBin\\Tarvel.exe\n\nnone.dll\r\nwith blank\n");
  WriteBytes(dir_ / "dirs.txt", "sub\nBin");
  auto server = Start({"--plain", "--files-list", (dir_ / "files.txt").string(), "--dirs-list",
                       (dir_ / "dirs.txt").string()});
  Client c(server->port());
  const mw::Reply files = c.Call("LIST", {Value("*.*"), Value(true), Value(false)});
  // The list is passed on as written, neither sorted nor checked against the disk. The empty line
  // becomes an empty quoted item, and the name with a blank is quoted so that it stays one item.
  EXPECT_EQ("sub/x.txt,Bin\\Tarvel.exe,\"\",none.dll,\"with blank\"", files.result.AsString());
  const mw::Reply dirs = c.Call("LIST", {Value("*.*"), Value(true), Value(true)});
  EXPECT_EQ("sub,Bin", dirs.result.AsString());

  // Listed names resolve as any other; forward slashes separate parts too.
  const mw::Reply st = c.Call("STATUS", {Value("sub/x.txt")});
  ASSERT_TRUE(st.ok) << st.error;
  EXPECT_EQ(3, st.result.AsArray()[0].AsInt());
  EXPECT_EQ("xyz", Download(c, "sub/x.txt"));
  EXPECT_EQ("File not found: none.dll", c.Call("STATUS", {Value("none.dll")}).error);
  // The empty item of the list leads to this error when a client asks for it.
  EXPECT_EQ("Empty path", c.Call("STATUS", {Value("")}).error);
  EXPECT_EQ("File not found: with blank",
            c.Call("GET", {Value(-1), Value(0), Value("with blank")}).error);
}

TEST_F(ServerTest, FaultSwitchOptions) {
  // Runs the option parser inside the test process, after a set of valid base options, so that an
  // error comes from the extra ones. The pointers lead into args, which lives until the call
  // returns.
  const auto parse = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"tv_testserver", "--root", dir_.string(), "--user", "u",
                                     "--password",    "p",      "--plain"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return testserver::ParseOptions(static_cast<int>(argv.size()), argv.data());
  };
  const fs::path list = dir_ / "list.txt";
  // A line end closes a line and does not open another, so a final one adds nothing: two in a row
  // after a give a and one empty line. An empty file is a list without lines, which still counts
  // as given.
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } lists[] = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\n", {"a", ""}},
      {"a\rb\n", {"a\rb"}},  // a lone CR ends no line
      {"Мои данные\\отчёт 1.txt\n", {"Мои данные\\отчёт 1.txt"}},
  };
  for (const auto& tc : lists) {
    WriteBytes(list, tc.text);
    EXPECT_EQ(tc.lines, *parse({"--files-list", list.string()}).files_list) << tc.text;
  }
  // The largest 64-bit value is accepted; one more is refused below.
  EXPECT_EQ(INT64_MAX, parse({"--get-total", "9223372036854775807"}).get_total);

  // The byte E9 opens a sequence of three bytes in UTF-8, but a plain t follows, so the second
  // line is malformed while the first is fine.
  WriteBytes(dir_ / "latin1.txt", "ok\n\xE9t\xE9\n");
  // The messages are compared in full, so they must name the option and repeat the text that was
  // refused. 60001 is the first value over its limit.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"--trickle-request", "GET"}, "--trickle-request needs --trickle-ms"},
      {{"--trickle-ms", "10", "--trickle-request", "RELEASE"},
       "--trickle-request: one of LIST, STATUS and GET: RELEASE"},
      {{"--trickle-ms", "60001"}, "--trickle-ms: not a number up to 60000: 60001"},
      {{"--get-total", "9223372036854775808"},
       "--get-total: not a number up to 9223372036854775807: 9223372036854775808"},
      {{"--get-total", "-1"}, "--get-total: not a number up to 9223372036854775807: -1"},
      {{"--status-modify-time", "noon"}, "--status-modify-time: not a number: noon"},
      {{"--dirs-list", (dir_ / "none.txt").string()},
       "--dirs-list: cannot read " + (dir_ / "none.txt").string()},
      {{"--files-list", (dir_ / "latin1.txt").string()}, "--files-list: line 2 is not UTF-8"},
  };
  for (const auto& tc : refused) {
    try {
      parse(tc.args);
      // Reached only when the parser accepted the options; an exception of another type passes the
      // catch below and fails the test too.
      ADD_FAILURE() << tc.error;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(tc.error, e.what());
    }
  }
}

}  // namespace
