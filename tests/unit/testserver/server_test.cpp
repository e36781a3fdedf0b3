// The test service as a separate process, spoken to with the shared codec and framing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/mw/codec.h"
#include "platform/mw/framing.h"
#include "platform/rtl/comma_text.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "testserver/streams.h"

namespace {
namespace fs = std::filesystem;
using mw::Value;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The service runs in its own process for the life of one object.
class Server {
 public:
  Server(const fs::path& dir, std::vector<std::string> args) {
    const fs::path port_file = dir / "port";
    fs::remove(port_file);
    args.insert(args.begin(), {TV_TESTSERVER_PATH, "--root", (dir / "root").string(), "--user",
                               "updater", "--password", "s3cret", "--port", "0", "--port-file",
                               port_file.string(), "--max-lifetime", "60"});
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !fs::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    port_ = static_cast<std::uint16_t>(std::stoi(ReadText(port_file)));
  }
  ~Server() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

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
    if (SSL_write_ex(ssl_, data, size, &n) != 1) throw rtl::Exception(L"TLS write");
  }
  std::size_t ReadSome(std::uint8_t* data, std::size_t capacity) override {
    std::size_t n = 0;
    if (SSL_read_ex(ssl_, data, capacity, &n) != 1) throw rtl::Exception(L"Connection closed");
    return n;
  }
  int version() const { return SSL_version(ssl_); }

 private:
  SSL_CTX* ctx_;
  SSL* ssl_;
};

// One connection, speaking plain or TLS framing.
class Client {
 public:
  explicit Client(std::uint16_t port, bool tls = false) : socket_(Connect(port)) {
    if (tls) tls_ = std::make_unique<TlsClient>(socket_.fd());
  }
  rtl::ByteStream& stream() { return tls_ ? static_cast<rtl::ByteStream&>(*tls_) : socket_; }
  TlsClient* tls() { return tls_.get(); }
  void SetReadTimeout(long microseconds) {
    timeval tv{0, microseconds};
    ::setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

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
  std::vector<std::uint8_t> ReceiveRaw() {
    std::uint8_t h[mw::kVerifiedHeaderLength];
    const std::size_t n = tls_ ? mw::kSizeHeaderLength : mw::kVerifiedHeaderLength;
    stream().ReadExact(h, n);
    const std::uint32_t size = tls_ ? mw::ReadSizeHeader(h) : mw::ReadVerifiedHeader(h);
    std::vector<std::uint8_t> body(size);
    stream().ReadExact(body.data(), size);
    return body;
  }
  mw::Reply Call(const std::string& name, Value::Array args,
                 const std::string& password = "s3cret") {
    mw::Request r{"TARVEL_VERS", "1.0", name, std::move(args), "updater", password, token_};
    return Call(r);
  }
  mw::Reply Call(const mw::Request& r) {
    SendRaw(mw::EncodeRequest(r));
    const auto body = ReceiveRaw();
    mw::Reply reply = mw::DecodeReply(body.data(), body.size());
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
      return true;
    }
  }
  std::string token_;

 private:
  testserver::SocketStream socket_;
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
    for (int i = 0; i < 2500; ++i) payload_ += static_cast<char>((i * 7) % 251);
    WriteBytes(dir_ / "root" / "Bin" / "Tarvel.exe", payload_);
    WriteBytes(dir_ / "root" / "Мои данные" / "отчёт 1.txt", "abc");
    WriteBytes(dir_ / "root" / "empty.dat", "");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::unique_ptr<Server> Start(std::vector<std::string> extra = {"--plain"}) {
    return std::make_unique<Server>(dir_, std::move(extra));
  }
  std::string Download(Client& c, const std::string& path, int* blocks = nullptr) {
    std::string data;
    std::int64_t handle = -1, offset = 0, total = -1;
    while (offset != total) {
      const mw::Reply r = c.Call("GET", {Value(handle), Value(offset), Value(path)});
      EXPECT_TRUE(r.ok) << r.error;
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
  const timespec times[2] = {{1709622489, 0},
                             {1709622489, 123'600'000}};  // 2024-03-05 07:08:09.1236
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, exe.c_str(), times, 0));
  mw::Reply st = c.Call("STATUS", {Value("Bin\\Tarvel.exe")});
  ASSERT_TRUE(st.ok) << st.error;
  const auto& s = st.result.AsArray();
  ASSERT_EQ(5u, s.size());
  EXPECT_EQ(2500, s[0].AsInt());
  const rtl::DateTimeParts modify = rtl::DecodeDateTime(s[3].AsDouble());
  EXPECT_EQ(L"2024-03-05-07-08-09-124", rtl::FormatFileStamp(modify));
  EXPECT_EQ(rtl::EncodeDateTime({2024, 3, 5, 7, 8, 9, 124}), s[3].AsDouble());
  EXPECT_EQ(rtl::EncodeDateTime({2024, 3, 5, 7, 8, 9, 0}), s[2].AsDouble());
  EXPECT_EQ(0, s[4].AsInt());
  const mw::Reply dir_status = c.Call("STATUS", {Value("Bin")});
  const auto& d = dir_status.result.AsArray();
  EXPECT_EQ(0, d[0].AsInt());
  EXPECT_EQ(16, d[4].AsInt());

  int blocks = 0;
  EXPECT_EQ(payload_, Download(c, "Bin\\Tarvel.exe", &blocks));
  EXPECT_EQ(3, blocks);
  EXPECT_EQ("abc", Download(c, "Мои данные/отчёт 1.txt"));
  EXPECT_EQ("", Download(c, "empty.dat"));
}

TEST_F(ServerTest, CredentialsAndTokens) {
  auto server = Start();
  Client c(server->port());
  const Value::Array list_args = {Value("*.*"), Value(true), Value(true)};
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

  mw::Request forged{"TARVEL_VERS", "1.0", "LIST", list_args, "", "", first.token + "0"};
  EXPECT_EQ("Access denied: unknown token", c.Call(forged).error);
  // A token is good only on the connection it was issued on.
  Client other(server->port());
  other.token_ = first.token;
  EXPECT_EQ("Access denied: unknown token", other.Call("LIST", list_args).error);
}

TEST_F(ServerTest, ErrorReplies) {
  auto server = Start();
  Client c(server->port());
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
  EXPECT_EQ(0u, bad.error.rfind("Invalid data: ", 0)) << bad.error;
  EXPECT_TRUE(c.Call("STATUS", {Value("empty.dat")}).ok);
}

TEST_F(ServerTest, ReleaseEndsAnUnfinishedTransfer) {
  auto server = Start({"--plain", "--block-size", "1000"});
  Client c(server->port());
  const mw::Reply first = c.Call("GET", {Value(-1), Value(0), Value("Bin\\Tarvel.exe")});
  const std::int64_t handle = first.result.AsArray()[0].AsInt();
  ASSERT_GT(handle, 0);
  EXPECT_EQ("Handle " + std::to_string(handle) + " belongs to another file",
            c.Call("GET", {Value(handle), Value(1000), Value("empty.dat")}).error);
  EXPECT_TRUE(c.Call("RELEASE", {Value(handle)}).ok);
  EXPECT_TRUE(c.Call("RELEASE", {Value(handle)}).ok);  // unknown handles are not an error
  EXPECT_EQ("Unknown handle " + std::to_string(handle),
            c.Call("GET", {Value(handle), Value(1000), Value("Bin\\Tarvel.exe")}).error);
}

TEST_F(ServerTest, FramingOnTheServerSide) {
  const fs::path frames = dir_ / "frames.txt";
  auto server = Start({"--plain", "--log-frames", frames.string()});
  {
    Client c(server->port());
    const std::vector<std::uint8_t> body = mw::EncodeRequest(
        {"TARVEL_VERS", "1.0", "STATUS", {Value("empty.dat")}, "updater", "s3cret", ""});
    EXPECT_TRUE(c.Call("STATUS", {Value("empty.dat")}).ok);
    const auto h = mw::WriteVerifiedHeader(static_cast<std::uint32_t>(body.size()));
    std::string want;
    for (const std::uint8_t b : h) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", b);
      want += hex;
    }
    want.back() = '\n';
    EXPECT_EQ(want, ReadText(frames));
  }
  {
    // An announced size above 1 MiB closes the connection before anything is read.
    Client c(server->port());
    const auto h = mw::WriteVerifiedHeader((1u << 20) + 1);
    c.stream().Write(h.data(), h.size());
    EXPECT_TRUE(c.Closed());
  }
  {
    Client c(server->port());
    auto h = mw::WriteVerifiedHeader(3);
    h[0] = 'k';
    c.stream().Write(h.data(), h.size());
    EXPECT_TRUE(c.Closed());
  }
}

TEST_F(ServerTest, FaultSwitches) {
  {
    auto server = Start({"--plain", "--block-size", "1000", "--drop-after-bytes", "1500"});
    Client c(server->port());
    EXPECT_TRUE(c.Call("GET", {Value(-1), Value(0), Value("Bin\\Tarvel.exe")}).ok);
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
    EXPECT_EQ("Injected failure of STATUS request 2", c.Call("STATUS", {Value("empty.dat")}).error);
  }
  {
    auto server = Start({"--plain", "--stall"});
    Client c(server->port());
    c.SetReadTimeout(300'000);
    c.SendRaw(mw::EncodeRequest(
        {"TARVEL_VERS", "1.0", "STATUS", {Value("empty.dat")}, "updater", "s3cret", ""}));
    EXPECT_TRUE(c.Closed());  // the read times out: no answer
  }
}

TEST_F(ServerTest, TlsWithSizeHeader) {
  const fs::path cert = dir_ / "cert.pem", key = dir_ / "key.pem";
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
      "/CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  const fs::path frames = dir_ / "frames.txt";
  auto server = Start(
      {"--tls", "--cert", cert.string(), "--key", key.string(), "--log-frames", frames.string()});
  Client c(server->port(), true);
  EXPECT_GE(c.tls()->version(), TLS1_2_VERSION);
  EXPECT_EQ(payload_, Download(c, "Bin\\Tarvel.exe"));
  const std::string logged = ReadText(frames);
  EXPECT_EQ(11u, logged.find('\n')) << logged;  // "XX XX XX XX": four bytes per header
}

}  // namespace
