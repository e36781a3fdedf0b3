// One connection served in process over a socket pair: what it leaves on stderr.
#include "testserver/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/mw/codec.h"
#include "platform/mw/framing.h"

namespace testserver {
namespace {

std::vector<std::uint8_t> Framed(const std::vector<std::uint8_t>& body) {
  const auto h = mw::WriteVerifiedHeader(static_cast<std::uint32_t>(body.size()));
  std::vector<std::uint8_t> out(h.begin(), h.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A client that hangs up is the usual end of a session and leaves no report;
// a broken frame does.
TEST(ServeConnection, ReportsFaultsButNotAHangUp) {
  const std::vector<std::uint8_t> request = Framed(mw::EncodeRequest(
      {"TARVEL_VERS", "1.0", "STATUS", {mw::Value("none.dat")}, "updater", "s3cret", ""}));
  std::vector<std::uint8_t> bad_check = Framed({1, 2, 3});
  bad_check[0] = 'k';
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sent;
    std::string report;
  } cases[] = {
      {"hang-up before a request", {}, ""},
      {"hang-up after a request", request, ""},
      {"hang-up inside a header", {'K', 'B', 'M'}, ""},
      {"bad check value", bad_check, "connection: Invalid data\n"},
  };
  Options options;
  options.root = std::filesystem::temp_directory_path();
  FileService service(options);
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ASSERT_EQ(static_cast<ssize_t>(c.sent.size()), ::send(fds[0], c.sent.data(), c.sent.size(), 0));
    ::shutdown(fds[0], SHUT_WR);  // the reply still has somewhere to go
    testing::internal::CaptureStderr();
    ServeConnection(fds[1], options, service, nullptr, nullptr);  // closes fds[1]
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report) << c.name;
    ::close(fds[0]);
  }
}

}  // namespace
}  // namespace testserver
