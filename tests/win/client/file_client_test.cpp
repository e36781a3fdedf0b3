// The file client through TtvFileVersClient in plain mode: against the test
// service for the real requests and its fault switches, and against a
// scripted peer for replies that a sound service never sends.
#include "platform/mw/file_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "client/tvFileServiceClient.h"
#include "loopback_peer.h"
#include "platform/mw/tcp_client_transport.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "support/test_server.h"
#include "support/win_test_helpers.h"

namespace fs = std::filesystem;

namespace {

using peer::Bytes;

using support::ErrorOf;

// Binary mode keeps line ends unchanged. A file that cannot be opened gives an empty result, so a
// test for an empty file must check its existence separately.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folders first, so callers can name a file in a folder that does not exist
// yet. An existing file is cut to nothing before the write.
void WriteFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The fixed seed makes each call start the same sequence. A test can therefore call
// RandomBytes(10) again to get the expected content of a file written in SetUp.
Bytes RandomBytes(std::size_t n) {
  std::mt19937 gen(42);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

// 1 March 2024 12:34:56.789 UTC
const rtl::DateTimeParts kModified{2024, 3, 1, 12, 34, 56, 789};

// Sets the last-write time alone. The file must exist already, and the time has to be set after
// the content, because a later write would change it again.
void SetModifyTime(const fs::path& path, const rtl::DateTimeParts& parts) {
  const HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed ASSERT leaves this helper, not the calling test, but the test still counts as failed.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const auto ticks =
      static_cast<std::uint64_t>(rtl::DateTimeToFileTicks(rtl::EncodeDateTime(parts)));
  // FILETIME holds the 64-bit tick count as two halves, the low 32 bits first.
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The two null pointers leave the creation and access times as they are.
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
}

// Gives each test a served folder, a download folder, a real service and a client set up to match
// it. SetUp only prepares files; the test calls StartServer, then Client(), and may change
// settings before it connects. The names, password and plain mode in StartServer and Client() must
// agree.
class FileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = support::ScratchFolder(rtl::FromUtf8(info->name()));
    root_ = folder_ / L"root";
    local_ = folder_ / L"local";
    // "Old files" stays empty, so a listing has to find a nested folder that contains nothing.
    fs::create_directories(root_ / L"Data" / L"Old files");
    fs::create_directories(local_);
    // WriteFile creates Bin on the way. At 4096 bytes a block the file takes 25 blocks: 24 full
    // ones make 98'304 bytes, and 1'699 are left for the last.
    WriteFile(root_ / L"Bin" / L"app.bin", big_);
    // The spaces and the comma check that names pass through requests and listings in one piece.
    WriteFile(root_ / L"Data" / L"Report 2024, final.xls", RandomBytes(10));
    WriteFile(root_ / L"empty.txt", {});
  }
  void TearDown() override {
    // The client goes first, so that it closes its connection while the service is still running.
    client_.reset();
    server_.reset();
    std::error_code ignored;
    // After a failure the folder is kept for inspection. The error_code overload makes a failed
    // removal a non-event instead of an exception.
    if (!HasFailure()) fs::remove_all(folder_, ignored);
  }

  // `extra` is added after the standard arguments; the fault tests pass their switches through it.
  void StartServer(std::vector<std::string> extra = {}) {
    // A file keeps the password's UTF-8 bytes clear of any command-line code page.
    const std::string password = "пароль";
    WriteFile(folder_ / L"password.txt", Bytes(password.begin(), password.end()));
    // --plain goes with SetUseTLS(false) in Client(). The small block size makes the large file
    // arrive in many replies.
    std::vector<std::string> args = {
        "--root",  support::UnixPath(root_), "--user",
        "updater", "--password-file",        support::UnixPath(folder_ / L"password.txt"),
        "--plain", "--block-size",           "4096"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<support::TestServer>(folder_, args);
  }

  // Builds the client on first use and returns the same one afterwards, so settings made by a test
  // persist. StartServer must have run, because the port is read from the running service.
  TtvFileVersClient& Client() {
    if (!client_) {
      client_ = std::make_unique<TtvFileVersClient>(nullptr);
      client_->SetHost(L"127.0.0.1");
      client_->SetPort(server_->Port());
      client_->SetUsername(L"updater");
      client_->SetPassword(L"пароль");
      client_->SetUseTLS(false);
      // Shorter than the defaults of 30 and 60 seconds, so a hanging service fails the test
      // sooner.
      client_->SetRequestTimeout(10);
      client_->SetConnectTimeOut(10);
    }
    return *client_;
  }
  mw::FileClient& Files() { return *Client().FileClient(); }

  // Initialised with the fixture object, before SetUp writes it to disk.
  const Bytes big_ = RandomBytes(100'003);
  fs::path folder_, root_, local_;
  std::unique_ptr<support::TestServer> server_;
  std::unique_ptr<TtvFileVersClient> client_;
};

// The last flag selects folders only (true) or folders and files (false). The results are compared
// as sets because the order of the listing is not part of the check.
TEST_F(FileServiceTest, ListsFoldersThenEverything) {
  StartServer();
  EXPECT_TRUE(Client().Connect());
  Files().ListFiles(L"*.*", true, true);
  EXPECT_EQ(std::set<std::wstring>(Files().Files.begin(), Files().Files.end()),
            (std::set<std::wstring>{L"Bin", L"Data", L"Data\\Old files"}));
  Files().ListFiles(L"*.*", true, false);
  EXPECT_EQ(std::set<std::wstring>(Files().Files.begin(), Files().Files.end()),
            (std::set<std::wstring>{L"Bin", L"Data", L"Data\\Old files", L"Bin\\app.bin",
                                    L"Data\\Report 2024, final.xls", L"empty.txt"}));
  Client().Disconnect();
}

TEST_F(FileServiceTest, StatusReportsSizeAndTimeToTheMillisecond) {
  SetModifyTime(root_ / L"Bin" / L"app.bin", kModified);
  StartServer();
  Client().Connect();
  const mw::FileStatus status = Files().StatFile(L"Bin\\app.bin");
  EXPECT_EQ(status.Size, 100'003);
  // Compared as whole milliseconds, so a tiny rounding difference in the date value does not
  // matter.
  EXPECT_EQ(rtl::DateTimeToMilliseconds(status.ModifyTime),
            rtl::DateTimeToMilliseconds(rtl::EncodeDateTime(kModified)));
  // The "(SERVER)" suffix marks text that came from the service, as opposed to errors raised by
  // the client itself.
  EXPECT_EQ(ErrorOf([&] { Files().StatFile(L"missing.txt"); }),
            L"File not found: missing.txt (SERVER)");
}

TEST_F(FileServiceTest, DownloadsManyBlocksByteForByteAndReplacesAnOldCopy) {
  StartServer();
  Client().Connect();
  const fs::path target = local_ / L"app.bin";
  WriteFile(target, Bytes(200'000, 7));  // longer than the download: must not leave a tail
  // Starts non-empty to show that a successful download clears the text.
  std::wstring failure = L"not cleared";
  // The third argument is the size the caller expects. The client checks the service's replies
  // against it.
  EXPECT_TRUE(Files().GetFile(target.wstring(), L"Bin\\app.bin", 100'003, failure));
  EXPECT_EQ(failure, L"");
  EXPECT_EQ(ReadFile(target), big_);

  const fs::path report = local_ / L"report.xls";
  EXPECT_TRUE(Files().GetFile(report.wstring(), L"Data\\Report 2024, final.xls", 10, failure));
  EXPECT_EQ(ReadFile(report), RandomBytes(10));

  const fs::path empty = local_ / L"empty.txt";
  EXPECT_TRUE(Files().GetFile(empty.wstring(), L"empty.txt", 0, failure));
  // An empty download must still create the file. ReadFile could not show this, since it returns
  // nothing for a missing file as well.
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(fs::file_size(empty), 0u);

  // The connection is still in step after all of it.
  EXPECT_EQ(Files().StatFile(L"empty.txt").Size, 0);
  Client().Disconnect();
}

// A local problem, a target that cannot be created, is raised as an exception. Errors during the
// transfer are instead reported by a false result and the failure text.
TEST_F(FileServiceTest, WithoutOverwriteAnExistingFileIsRefused) {
  StartServer();
  Client().Connect();
  Files().SetAllowOverwrite(false);
  const fs::path target = local_ / L"app.bin";
  WriteFile(target, Bytes{1, 2, 3});
  std::wstring failure;
  const std::wstring error =
      ErrorOf([&] { Files().GetFile(target.wstring(), L"Bin\\app.bin", 100'003, failure); });
  // Only the start is compared, as the rest depends on the scratch path.
  EXPECT_EQ(error.rfind(L"Cannot create file ", 0), 0u) << rtl::ToUtf8(error);
  EXPECT_EQ(ReadFile(target), (Bytes{1, 2, 3}));
}

TEST_F(FileServiceTest, FailedDownloadLeavesNoFileAndTheClientGoesOn) {
  StartServer();
  Client().Connect();
  const fs::path target = local_ / L"missing.bin";
  std::wstring failure;
  EXPECT_FALSE(Files().GetFile(target.wstring(), L"no\\such.bin", 10, failure));
  EXPECT_EQ(failure, L"File not found: no\\such.bin (SERVER)");
  EXPECT_FALSE(fs::exists(target));
  // The refusal was a complete reply, so the same connection can serve the next request.
  EXPECT_EQ(Files().StatFile(L"Bin\\app.bin").Size, 100'003);
}

// 10000 bytes is past two blocks of 4096 and far short of 100'003, so the connection is lost in
// the middle of the file, when part of it has already arrived.
TEST_F(FileServiceTest, DroppedDownloadLeavesNoFileAndNoStaleConnection) {
  StartServer({"--drop-after-bytes", "10000"});
  Client().Connect();
  const fs::path target = local_ / L"app.bin";
  std::wstring failure;
  EXPECT_FALSE(Files().GetFile(target.wstring(), L"Bin\\app.bin", 100'003, failure));
  // The wording is left open, as it depends on how the break is noticed.
  EXPECT_FALSE(failure.empty());
  EXPECT_FALSE(fs::exists(target));
  const std::wstring next = ErrorOf([&] { Files().StatFile(L"Bin\\app.bin"); });
  // After the break the client refuses the next request itself, with no "(SERVER)" mark, until it
  // is connected again.
  EXPECT_EQ(next.rfind(L"Not connected: ", 0), 0u) << rtl::ToUtf8(next);
  EXPECT_NO_THROW(Client().Disconnect());
}

TEST_F(FileServiceTest, ReconnectAuthenticatesAfresh) {
  StartServer();
  Client().Connect();
  Files().ListFiles(L"*.*", true, true);  // the service issues a token here
  Client().Disconnect();
  Client().Connect();
  Files().ListFiles(L"*.*", true, true);
  // Three are the folders Bin, Data and Data\Old files. Two listings have run by now, so this also
  // shows that the second replaced the first instead of adding to it.
  EXPECT_EQ(Files().Files.size(), 3u);
}

// No Disconnect here: the client is freed with an open connection and a token already issued.
TEST_F(FileServiceTest, FreeingAConnectedClientRaisesNothing) {
  StartServer();
  Client().Connect();
  Files().ListFiles(L"*.*", true, true);
  EXPECT_NO_THROW(client_.reset());
}

// `change` spoils one setting of an otherwise correct client before it connects.
struct Refusal {
  const char* name;
  std::function<void(TtvFileClient&)> change;
  const wchar_t* error;
};

class ServiceRefuses : public FileServiceTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ServiceRefuses, WithTheServersTextMarked) {
  StartServer();
  GetParam().change(Client());
  // Connecting works even with wrong credentials or an unknown service. They travel with the
  // requests, so the refusal comes with the first one.
  Client().Connect();
  EXPECT_EQ(ErrorOf([&] { Files().ListFiles(L"*.*", true, true); }), GetParam().error);
  EXPECT_TRUE(Files().Files.empty());
}

// A wrong name and a wrong password give the same text, so the reply does not tell which was
// wrong. KBMMW_FILE is the default service name of the base class, which this service does not
// offer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceRefuses,
    ::testing::Values(Refusal{"WrongPassword", [](TtvFileClient& c) { c.SetPassword(L"wrong"); },
                              L"Access denied: wrong user name or password (SERVER)"},
                      Refusal{"WrongUser", [](TtvFileClient& c) { c.SetUsername(L"nobody"); },
                              L"Access denied: wrong user name or password (SERVER)"},
                      Refusal{"UnknownService",
                              [](TtvFileClient& c) { c.SetFileService(L"KBMMW_FILE"); },
                              L"Unknown service: KBMMW_FILE (SERVER)"},
                      Refusal{"UnknownVersion",
                              [](TtvFileClient& c) { c.SetFileServiceVersion(L"2.0"); },
                              L"Unknown version 2.0 of service TARVEL_VERS (SERVER)"}),
    [](const auto& info) { return std::string(info.param.name); });

// `args` goes to the service's command line; `error_start` is compared with the beginning of the
// message only.
struct Fault {
  const char* name;
  std::vector<std::string> args;
  const wchar_t* error_start;
};

class ServiceFault : public FileServiceTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(ServiceFault, FailsTheRequestWithAClearMessage) {
  StartServer(GetParam().args);
  // Must come before Connect, because the transport takes the time-out over there. One second
  // gives the "1000 ms" in the Stall case.
  Client().SetRequestTimeout(1);
  Client().Connect();
  const std::wstring error = ErrorOf([&] { Files().ListFiles(L"*.*", true, true); });
  EXPECT_EQ(error.rfind(GetParam().error_start, 0), 0u) << rtl::ToUtf8(error);
}

// A reply that cannot be decoded adds a detail after the colon, while a bad header gives the bare
// text. The difference shows which layer rejected the data.
INSTANTIATE_TEST_SUITE_P(
    Switches, ServiceFault,
    ::testing::Values(Fault{"Stall", {"--stall"}, L"Receive: no answer within 1000 ms"},
                      Fault{"UndecodableReply", {"--bad-reply"}, L"Invalid data: "},
                      Fault{"BadHeader", {"--bad-header"}, L"Invalid data"}),
    [](const auto& info) { return std::string(info.param.name); });

// The peer answers each request with the same reply and keeps a copy of what it read. The first
// request must carry name and password and no token; the second must carry the token from the
// first reply and an empty password.
TEST(FileClientRequests, CarryUtf8TextsAndTheServicesTokenOnceIssued) {
  std::mutex m;
  std::vector<mw::Request> seen;
  // The script runs on the peer's thread and uses `m` and `seen` by reference. Both are declared
  // before the peer, so they outlive its thread, which the peer's destructor joins.
  peer::LoopbackPeer p([&](SOCKET s) {
    for (;;) {
      mw::Request r = peer::ReadRequest(s);
      if (r.name.empty()) return;
      {
        std::lock_guard lock(m);
        seen.push_back(r);
      }
      mw::Reply reply;
      // The five values are in the order StatFile reads them: size, creation, access and
      // modification time, attributes. They all differ, so a swapped pair is noticed.
      reply.result = mw::Value(mw::Value::Array{mw::Value(5), mw::Value(1.5), mw::Value(2.5),
                                                mw::Value(3.5), mw::Value(32)});
      reply.token = "t-1";
      peer::Write(s, peer::Framed(mw::EncodeReply(reply)));
    }
  });
  {
    TtvFileVersClient client(nullptr);
    client.SetPort(p.Port());
    client.SetUseTLS(false);
    client.SetUsername(L"оператор");
    client.SetPassword(L"пароль");
    client.Connect();
    const mw::FileStatus status = client.FileClient()->StatFile(L"Data\\Отчёт.xls");
    EXPECT_EQ(status.Size, 5);
    EXPECT_EQ(status.CreateTime, 1.5);
    EXPECT_EQ(status.AccessTime, 2.5);
    EXPECT_EQ(status.ModifyTime, 3.5);
    EXPECT_EQ(status.Attribs, 32);
    client.FileClient()->StatFile(L"b");
    client.Disconnect();
  }
  std::lock_guard lock(m);
  // Stops here on a wrong count, since both elements are indexed below. Two also means that
  // Connect and Disconnect sent no request of their own.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].service, "TARVEL_VERS");
  EXPECT_EQ(seen[0].version, "1.0");
  EXPECT_EQ(seen[0].name, "STATUS");
  ASSERT_EQ(seen[0].args.size(), 1u);
  EXPECT_EQ(seen[0].args[0].AsString(), rtl::ToUtf8(L"Data\\Отчёт.xls"));
  EXPECT_EQ(seen[0].username, rtl::ToUtf8(L"оператор"));
  EXPECT_EQ(seen[0].password, rtl::ToUtf8(L"пароль"));
  EXPECT_EQ(seen[0].token, "");
  EXPECT_EQ(seen[1].token, "t-1");
  EXPECT_EQ(seen[1].password, "");
}

// GET replies that a sound service never sends; each must fail the download
// without a crash or an endless loop, and the handle be released later.
struct BadBlock {
  const char* name;
  std::vector<mw::Value::Array> replies;  // [next handle, offset reached, total, data]
};

// `size` is independent of the numbers, so a case can contradict itself. Block(7, 4, 10, 4) is
// consistent: four bytes bring handle 7 to offset 4 of 10.
mw::Value::Array Block(std::int64_t handle, std::int64_t reached, std::int64_t total,
                       std::size_t size) {
  return {mw::Value(handle), mw::Value(reached), mw::Value(total),
          mw::Value(mw::Value::Binary(size, 0xAB))};
}

class BadGetReply : public ::testing::TestWithParam<BadBlock> {};

// The peer plays the case's replies in order and notes each handle it is asked to release. A bad
// reply must end the download with a false result, leave no file, and still lead to exactly one
// release.
TEST_P(BadGetReply, FailsTheDownloadAndReleasesTheHandleAtDisconnect) {
  std::mutex m;
  std::vector<std::int64_t> released;
  peer::LoopbackPeer p([&](SOCKET s) {
    // Belongs to one connection, so the replies start from the first again if the client
    // reconnects.
    std::size_t next = 0;
    for (;;) {
      const mw::Request r = peer::ReadRequest(s);
      if (r.name.empty()) return;
      // Handled apart from the scripted replies, so releasing a handle does not use one up.
      if (r.name == "RELEASE") {
        std::lock_guard lock(m);
        released.push_back(r.args.at(0).AsInt());
        peer::WriteReply(s, mw::Value());
      } else if (next < GetParam().replies.size()) {
        peer::WriteReply(s, mw::Value(GetParam().replies[next++]));
      } else {
        // Reached only if the client asks for more than the case provides. The reply does not
        // advance, so a client that missed the fault still meets one here.
        peer::WriteReply(s, mw::Value(Block(7, 0, 10, 0)));  // no progress
      }
    }
  });
  const fs::path target = fs::temp_directory_path() / (L"tv_get_" + rtl::FromUtf8(GetParam().name));
  {
    TtvFileVersClient client(nullptr);
    client.SetPort(p.Port());
    client.SetUseTLS(false);
    client.Connect();
    std::wstring failure;
    // The 10 is the size known from the file's status, the value the "Status" cases below are
    // measured against.
    EXPECT_FALSE(client.FileClient()->GetFile(target.wstring(), L"file.bin", 10, failure));
    EXPECT_EQ(failure.rfind(L"Invalid data: ", 0), 0u) << rtl::ToUtf8(failure);
    EXPECT_FALSE(fs::exists(target));
    client.Disconnect();
  }
  std::lock_guard lock(m);
  // One entry means that the handle was released once, even when the last reply was unusable.
  EXPECT_EQ(released, std::vector<std::int64_t>{7});
}

// Each case breaks one relation. OffsetBackwards goes from 4 to 2; OffsetNotMatchingData claims 5
// after four bytes; BlockBeyondTotal reaches 4 + 8 = 12 of 10; TotalChanges moves from 10 to 20.
// TotalBelowStatus announces 4 where 10 was expected, and TotalFarAboveStatus 2^40, which must not
// be used to reserve space. DataPastStatus delivers 4 + 10 = 14 bytes, and ShortReply has one
// element instead of four.
INSTANTIATE_TEST_SUITE_P(
    Replies, BadGetReply,
    ::testing::Values(BadBlock{"EmptyBlockNoProgress", {Block(7, 0, 10, 0)}},
                      BadBlock{"OffsetBackwards", {Block(7, 4, 10, 4), Block(7, 2, 10, 4)}},
                      BadBlock{"OffsetNotMatchingData", {Block(7, 5, 10, 4)}},
                      BadBlock{"BlockBeyondTotal", {Block(7, 4, 10, 4), Block(7, 12, 10, 8)}},
                      BadBlock{"TotalChanges", {Block(7, 4, 10, 4), Block(7, 8, 20, 4)}},
                      BadBlock{"NegativeTotal", {Block(7, 0, -1, 0)}},
                      BadBlock{"TotalBelowStatus", {Block(7, 4, 4, 4)}},
                      BadBlock{"TotalFarAboveStatus", {Block(7, 4, 1LL << 40, 4)}},
                      BadBlock{"DataPastStatus", {Block(7, 4, 10, 4), Block(7, 14, 10, 10)}},
                      BadBlock{"ShortReply", {Block(7, 4, 10, 4), {mw::Value(7)}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
