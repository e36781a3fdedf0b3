// The file service client in TLS mode against the test service.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "client/tvFileServiceClient.h"
#include "platform/mw/codec.h"
#include "platform/mw/file_client.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/tls/tls_engine.h"
#include "support/test_server.h"
#include "tls_test_env.h"
#include "support/win_test_helpers.h"

namespace {

namespace fs = std::filesystem;

// The same pair goes to the server's command line and to each client, so a mismatch of credentials
// cannot cause a failure here.
const char kUser[] = "updater";
const char kPassword[] = "secret-for-tests";

// A file that is missing or cannot be opened reads as an empty string. The frame log check relies
// on this, since "" there stands for no log as well as an empty one.
std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using support::ErrorOf;

// Gives each test a scratch folder named after it, with the served tree under root and one
// numbered folder per server. Tests first call Serve or Start, then pass that server's port to
// Client, which sets everything up but does not connect.
class ClientTls : public ::testing::Test {
 protected:
  void SetUp() override {
    certs_ = tls_test::CertsDir();
    folder_ = support::ScratchFolder(
        rtl::FromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    root_ = folder_ / L"root";
    fs::create_directories(root_ / L"dir");
    // The text is 14 bytes long, the size the tests expect for a.txt. The temporary stream closes
    // at the end of this statement, so the content is on disk before a server starts.
    std::ofstream(root_ / L"a.txt", std::ios::binary) << "hello over tls";
  }
  void TearDown() override {
    // The error_code overload keeps a file that is still held open from throwing out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // A TLS test service presenting certs/<cert>.pem; extra arguments appended.
  std::unique_ptr<support::TestServer> Serve(const std::string& cert,
                                             std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        "--root", support::UnixPath(root_), "--user", kUser, "--password", kPassword};
    // An empty certificate name selects a service without TLS. Otherwise certificate and key share
    // one base name and differ only in the extension.
    if (cert.empty()) {
      args.push_back("--plain");
    } else {
      args.insert(args.end(), {"--tls", "--cert", certs_ + "/" + cert + ".pem", "--key",
                               certs_ + "/" + cert + ".key"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return Start(args);
  }

  // Each server gets a folder of its own for its port and pid files.
  std::unique_ptr<support::TestServer> Start(const std::vector<std::string>& args) {
    // The counter rises before use, so the first folder is server1. A test that starts two
    // services thus never mixes up their port files.
    const fs::path dir = folder_ / (L"server" + std::to_wstring(++servers_));
    fs::create_directories(dir);
    return std::make_unique<support::TestServer>(dir, args);
  }

  // A client set up as the update run sets it, with the test CA as CAFile.
  std::unique_ptr<TtvFileVersClient> Client(int port, const std::wstring& host = L"127.0.0.1",
                                            bool use_tls = true) {
    auto client = std::make_unique<TtvFileVersClient>(nullptr);
    client->SetHost(host);
    client->SetPort(port);
    client->SetUsername(rtl::FromUtf8(kUser));
    client->SetPassword(rtl::FromUtf8(kPassword));
    client->SetUseTLS(use_tls);
    // Short limits keep a failing test brief. Tests adjust the request limit before connecting: 2
    // where a stall is expected, 30 for the large download.
    client->SetRequestTimeout(5);
    client->SetConnectTimeOut(5);
    client->SetCAFile(tls_test::WinePath(certs_ + "/ca.pem"));
    return client;
  }

  std::string certs_;
  fs::path folder_, root_;
  int servers_ = 0;
};

TEST_F(ClientTls, ListsStatsAndDownloadsByIpAndDnsName) {
  auto server = Serve("server");
  // One server handles both rounds, so the second host name also shows that the service accepts a
  // new client after the first has disconnected.
  for (const wchar_t* host : {L"127.0.0.1", L"localhost"}) {
    SCOPED_TRACE(rtl::ToUtf8(host));
    auto client = Client(server->Port(), host);
    client->Connect();
    mw::FileClient& files = *client->FileClient();
    files.ListFiles(L"*.*", true, false);
    EXPECT_NE(std::find(files.Files.begin(), files.Files.end(), L"a.txt"), files.Files.end());
    EXPECT_EQ(files.StatFile(L"a.txt").Size, 14);
    const fs::path local = folder_ / L"a.copy";
    std::wstring failure;
    EXPECT_TRUE(files.GetFile(local.wstring(), L"a.txt", 14, failure)) << rtl::ToUtf8(failure);
    EXPECT_EQ(ReadFileBytes(local), "hello over tls");
    client->Disconnect();
  }
}

TEST_F(ClientTls, RefusedCertificatesFailConnectBeforeAnyRequest) {
  struct Case {
    const char* cert;
    std::wstring error;
    // How often the trust event must fire: once for a chain without a trusted root, not at all
    // when the chain is anchored but the name or the date is wrong.
    int trust_events;
  };
  const Case cases[] = {
      {"selfsigned", L"untrusted root", 1},
      {"rogue", L"untrusted root", 1},
      {"other", L"name mismatch: certificate does not name 127.0.0.1", 0},
      {"expired", L"certificate expired", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    const fs::path frames = folder_ / (std::string(c.cert) + ".frames");
    auto server = Serve(c.cert, {"--log-frames", support::UnixPath(frames)});
    auto client = Client(server->Port());
    // Count the events while still letting the client's own handler decide.
    int events = 0;
    tls::TlsEngine& engine = *client->TlsInternalServer();
    // The assignment takes over the event, so the client's own handler has to be called by hand.
    // Trust must arrive as false and still be false afterwards, which shows that the client does
    // not grant it.
    engine.OnCertNotTrusted = [&](rtl::Component* sender, const tls::Certificate& cert,
                                  bool& trust) {
      ++events;
      EXPECT_FALSE(trust);
      client->TLSInternalServerCertNotTrusted(sender, cert, trust);
      EXPECT_FALSE(trust);
    };
    EXPECT_EQ(ErrorOf([&] { client->Connect(); }), c.error);
    EXPECT_EQ(events, c.trust_events);
    // The client goes before the log is read, so anything it might send while closing would show
    // up too. It also ends while events, which the handler refers to, still exists.
    client.reset();
    EXPECT_EQ(ReadFileBytes(frames), "") << "a request reached the server";
  }
}

TEST_F(ClientTls, NoFallbackBetweenModes) {
  {
    auto plain_server = Serve("");
    auto client = Client(plain_server->Port());
    client->SetRequestTimeout(2);
    // rfind with position 0 tests for a prefix. The reason after the colon depends on how the
    // plain server reacts, so it is left open.
    EXPECT_EQ(ErrorOf([&] { client->Connect(); }).rfind(L"TLS handshake failed: ", 0), 0u);
  }
  {
    auto tls_server = Serve("server");
    auto client = Client(tls_server->Port(), L"127.0.0.1", false);
    client->SetRequestTimeout(2);
    // A plain client connects to a TLS port without an error, since the mismatch only shows at the
    // first request. The check below therefore wraps ListFiles and accepts any failure text.
    client->Connect();
    EXPECT_NE(ErrorOf([&] { client->FileClient()->ListFiles(L"*.*", true, false); }),
              L"(no error)");
  }
}

TEST_F(ClientTls, SizeHeaderTravelsInsideTheSession) {
  // A user name that makes the first LIST body exactly 420 bytes.
  std::string user;
  // Lengthens the user name one character at a time until the encoded request is 420 bytes. If no
  // length fits, user stays empty and the assertion after the loop ends the test.
  for (std::size_t n = 1; n < 420 && user.empty(); ++n) {
    mw::Request r;
    r.service = "TARVEL_VERS";
    r.version = "1.0";
    r.name = "LIST";
    // These arguments, the names and the password must match what the ListFiles call further down
    // sends, or the real body would not be 420 bytes long.
    r.args = {mw::Value(std::string("*.*")), mw::Value(true), mw::Value(false)};
    r.username = std::string(n, 'u');
    r.password = kPassword;
    if (mw::EncodeRequest(r).size() == 420) user = r.username;
  }
  ASSERT_FALSE(user.empty());
  const fs::path frames = folder_ / L"frames.log";
  // Calls Start directly because Serve always passes kUser, while this service must accept the
  // computed name.
  auto server = Start(
      std::vector<std::string>{"--root", support::UnixPath(root_), "--user", user, "--password",
                               kPassword, "--tls", "--cert", certs_ + "/server.pem", "--key",
                               certs_ + "/server.key", "--log-frames", support::UnixPath(frames)});
  auto client = Client(server->Port());
  client->SetUsername(rtl::FromUtf8(user));
  client->Connect();
  client->FileClient()->ListFiles(L"*.*", true, false);
  client->Disconnect();
  const std::string log = ReadFileBytes(frames);
  // 420 is 0x1A4, so as a four-byte little-endian number it reads A4 01 00 00. The first logged
  // frame must be that size header alone.
  EXPECT_EQ(log.substr(0, log.find('\n')), "A4 01 00 00");
}

TEST_F(ClientTls, UseTlsWrittenTwiceStillConnectsAndCannotChangeWhileConnected) {
  auto server = Serve("server");
  auto client = Client(server->Port());
  // Client() has already switched TLS on, so these are the second and third writes of the same
  // value.
  client->SetUseTLS(true);
  client->SetUseTLS(true);
  client->Connect();
  client->FileClient()->ListFiles(L"*.*", true, false);
  // Even writing the value already in force is refused while connected.
  EXPECT_EQ(ErrorOf([&] { client->SetUseTLS(true); }), L"Cannot detach from a connected transport");
  EXPECT_EQ(ErrorOf([&] { client->SetUseTLS(false); }),
            L"Cannot detach from a connected transport");
  // The refused switch left the session working.
  EXPECT_EQ(client->FileClient()->StatFile(L"a.txt").Size, 14);
}

// Derives each byte from its offset, so a dropped or repeated byte shows up as a mismatch. Offset
// 0 gives 0; offset 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
std::uint8_t PatternByte(std::uint64_t i) {
  return static_cast<std::uint8_t>((i * 2654435761u) >> 13);
}

TEST_F(ClientTls, LargeDownloadIsExactAndStreamed) {
  // 64 MiB, a whole multiple of the 1 MiB chunk, so the loops that write and compare run 64 full
  // rounds with no partial one. The inner block closes the file before the server starts.
  constexpr std::uint64_t kSize = 64ull << 20;
  {
    std::ofstream out(root_ / L"big.bin", std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (std::uint64_t at = 0; at < kSize; at += chunk.size()) {
      for (std::size_t k = 0; k < chunk.size(); ++k)
        chunk[k] = static_cast<char>(PatternByte(at + k));
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  auto server = Serve("server");
  auto client = Client(server->Port());
  client->SetRequestTimeout(30);
  client->Connect();
  PROCESS_MEMORY_COUNTERS before{};
  // Peak counters only rise during the life of the process, so the test compares their growth
  // across the download. The second reading comes before the file is compared, which keeps that
  // work out of the figure.
  GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
  const fs::path local = folder_ / L"big.copy";
  std::wstring failure;
  ASSERT_TRUE(client->FileClient()->GetFile(local.wstring(), L"big.bin",
                                            static_cast<std::int64_t>(kSize), failure))
      << rtl::ToUtf8(failure);
  PROCESS_MEMORY_COUNTERS after{};
  GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
  client->Disconnect();

  // Checked first, because a short file would leave old bytes in the buffer and an overlong one
  // would pass the loop unnoticed.
  ASSERT_EQ(fs::file_size(local), kSize);
  std::ifstream in(local, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  for (std::uint64_t at = 0; at < kSize; at += chunk.size()) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    for (std::size_t k = 0; k < chunk.size(); ++k)
      ASSERT_EQ(static_cast<std::uint8_t>(chunk[k]), PatternByte(at + k)) << "offset " << at + k;
  }
  // Peaks, not current use: nothing may have held the whole file at once.
  constexpr SIZE_T kBound = 24u << 20;
  EXPECT_LT(after.PeakWorkingSetSize - before.PeakWorkingSetSize, kBound);
  EXPECT_LT(after.PeakPagefileUsage - before.PeakPagefileUsage, kBound);
}

}  // namespace
