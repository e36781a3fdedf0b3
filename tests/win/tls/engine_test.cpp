// The TLS engine alone, over a socket of the test's own, against openssl.
#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/exception.h"
#include "platform/tls/pem.h"
#include "platform/tls/tls_engine.h"
#include "tls_test_env.h"

namespace {

using tls_test::CertsDir;
using tls_test::ConnectWhenReady;
using tls_test::StartOpenSslServer;
using tls_test::WinePath;

constexpr unsigned kAllForms = tls::vsnIP | tls::vsnDNS | tls::vsnURI;

// An engine whose trust event is recorded and answered from grant. The handler reads grant when it
// fires, so a test may set it after construction. It also captures this, so the object must stay
// where it was built.
struct Engine {
  tls::TlsEngine engine{nullptr};
  int asked = 0;
  bool grant = false;
  tls::Certificate asked_for;

  explicit Engine(bool with_ca_file = true) {
    engine.ClientOrServer = tls::Side::ClientSide;
    engine.Options.VerifyServerName = kAllForms;
    if (with_ca_file) engine.CAFile = WinePath(CertsDir() + "/ca.pem");
    engine.OnCertNotTrusted = [this](rtl::Component*, const tls::Certificate& cert, bool& trust) {
      ++asked;
      asked_for = cert;
      // The engine must offer false, so a handler that does nothing refuses the certificate.
      EXPECT_FALSE(trust);
      trust = grant;
    };
  }
};

std::string ReadAll(rtl::ByteStream& s, std::size_t size) {
  std::string out(size, '\0');
  s.ReadExact(reinterpret_cast<std::uint8_t*>(out.data()), size);
  return out;
}

void WriteText(rtl::ByteStream& s, const std::string& text) {
  s.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// One line through openssl's -rev echo: proves both directions work.
void ExpectEcho(rtl::ByteStream& session) {
  // The 10 bytes come back with the text reversed and the newline still last, so the reply has the
  // same length as the request.
  WriteText(session, "hello tls\n");
  EXPECT_EQ(ReadAll(session, 10), "slt olleh\n");
}

// Starts a new server for each call and returns the refusal text, or "(accepted)" if the handshake
// succeeds. Returning a text instead of throwing lets a table compare every outcome with one
// expectation. Session and socket are gone when it returns.
std::wstring HandshakeError(Engine& e, const std::string& cert, const std::wstring& host) {
  const int port = StartOpenSslServer(cert, "-rev");
  auto socket = ConnectWhenReady(port);
  try {
    e.engine.StartClientSession(*socket, host);
  } catch (const rtl::Exception& ex) {
    return ex.Message();
  }
  return L"(accepted)";
}

TEST(TlsEngine, TrustsTheCaFileByIpAndDnsNameWithBothKeyTypes) {
  for (const char* cert : {"server", "server-rsa"}) {
    // The last spelling differs from localhost in case and by a trailing dot, and must still match
    // the certificate.
    for (const wchar_t* host : {L"127.0.0.1", L"localhost", L"LOCALHOST."}) {
      SCOPED_TRACE(std::string(cert) + " " + rtl::ToUtf8(host));
      Engine e;
      // Each server takes a single connection (-naccept 1), so every pair of certificate and host
      // needs its own: six in all.
      auto socket = ConnectWhenReady(StartOpenSslServer(cert, "-rev"));
      auto session = e.engine.StartClientSession(*socket, host);
      ExpectEcho(*session);
      session->Shutdown();
      EXPECT_EQ(e.asked, 0);
    }
  }
}

TEST(TlsEngine, TrustsRootCertList) {
  // Without a CA file, the only extra roots are those put into RootCertList below.
  Engine e(false);
  // The same roots the CA file holds, handed over as DER.
  const std::string dir = CertsDir();
  HANDLE f = CreateFileW(WinePath(dir + "/ca.pem").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  char text[8192];
  DWORD got = 0;
  // Reads once, so the CA file has to fit into the 8192-byte buffer. Only the got bytes are passed
  // to the parser, since the buffer is neither cleared nor terminated.
  ReadFile(f, text, sizeof text, &got, nullptr);
  CloseHandle(f);
  for (auto& der : tls::ParsePemCertificates(std::string_view(text, got)))
    e.engine.RootCertList.push_back({der, L"ca"});
  auto socket = ConnectWhenReady(StartOpenSslServer("server", "-rev"));
  auto session = e.engine.StartClientSession(*socket, L"127.0.0.1");
  ExpectEcho(*session);
  EXPECT_EQ(e.asked, 0);
}

TEST(TlsEngine, RefusesCertificatesOutsideTheRule) {
  struct Case {
    const char* cert;
    bool with_ca_file;
    const wchar_t* host;
    std::wstring error;
    bool asks_trust;
  };
  const Case cases[] = {
      {"selfsigned", true, L"127.0.0.1", L"untrusted root", true},
      {"rogue", true, L"localhost", L"untrusted root", true},
      // Our CA is not in the system's root store.
      {"server", false, L"127.0.0.1", L"untrusted root", true},
      {"other", true, L"127.0.0.1", L"name mismatch: certificate does not name 127.0.0.1", false},
      {"other", true, L"localhost", L"name mismatch: certificate does not name localhost", false},
      {"server", true, L"127.0.0.2", L"name mismatch: certificate does not name 127.0.0.2", false},
      {"expired", true, L"127.0.0.1", L"certificate expired", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    // A new engine per case starts the asked count at zero.
    Engine e(c.with_ca_file);
    EXPECT_EQ(HandshakeError(e, c.cert, c.host), c.error);
    EXPECT_EQ(e.asked, c.asks_trust ? 1 : 0);
  }
}

// The event can replace a missing root but not a wrong name: the same certificate passes for
// localhost and fails for otherhost.
TEST(TlsEngine, TrustGrantedByTheEventIsHonouredButNamesStillChecked) {
  Engine e;
  e.grant = true;
  auto socket = ConnectWhenReady(StartOpenSslServer("selfsigned", "-rev"));
  auto session = e.engine.StartClientSession(*socket, L"localhost");
  EXPECT_EQ(e.asked, 1);
  EXPECT_EQ(e.asked_for.Subject, L"selfsigned");
  // The handler must receive the certificate itself as well as its subject, so it can decide on
  // the exact bytes.
  EXPECT_FALSE(e.asked_for.Der.empty());
  ExpectEcho(*session);

  Engine named;
  named.grant = true;
  EXPECT_EQ(HandshakeError(named, "selfsigned", L"otherhost"),
            L"name mismatch: certificate does not name otherhost");
}

TEST(TlsEngine, MissingCaFileFailsBeforeAnyHandshake) {
  Engine e;
  e.engine.CAFile = WinePath(CertsDir() + "/missing.pem");
  tls_test::Listener plain;
  // Nobody accepts this connection; the listen backlog completes it. Had the engine begun a
  // handshake, the error would start with "TLS handshake failed: " instead of naming the CA file.
  tls_test::SocketStream socket(plain.Port());
  try {
    e.engine.StartClientSession(socket, L"127.0.0.1");
    FAIL() << "accepted";
  } catch (const rtl::Exception& ex) {
    EXPECT_EQ(ex.Message().rfind(L"CA file " + e.engine.CAFile + L": ", 0), 0u) << ex.Message();
  }
}

TEST(TlsEngine, PlainPeerFailsTheHandshake) {
  // A peer that closes at once, and one that answers with plain text.
  for (const char* reply : {"", "KBMMW X00000000 X00\n\r"}) {
    SCOPED_TRACE(reply);
    tls_test::Listener plain;
    tls_test::SocketStream socket(plain.Port());
    SOCKET peer = plain.Accept();
    // The reply is sent and the peer closed before the handshake begins, so one thread is enough
    // and the engine finds the bytes or the close already waiting. The empty reply sends nothing.
    send(peer, reply, static_cast<int>(strlen(reply)), 0);
    closesocket(peer);
    Engine e;
    try {
      e.engine.StartClientSession(socket, L"127.0.0.1");
      FAIL() << "accepted";
    } catch (const rtl::Exception& ex) {
      EXPECT_EQ(ex.Message().rfind(L"TLS handshake failed: ", 0), 0u) << ex.Message();
    }
  }
}

TEST(TlsEngine, SilentPeerTimesOutThroughTheConnection) {
  tls_test::Listener plain;
  // The peer stays silent, so the 500 ms limit of SocketStream ends the wait. Its "Read timed out"
  // must come through the engine behind the handshake prefix.
  tls_test::SocketStream socket(plain.Port(), 500);
  Engine e;
  EXPECT_THROW(
      {
        try {
          e.engine.StartClientSession(socket, L"127.0.0.1");
        } catch (const rtl::Exception& ex) {
          EXPECT_EQ(ex.Message(), L"TLS handshake failed: Read timed out");
          // Thrown again so that EXPECT_THROW also fails the test if the handshake returns without
          // an error.
          throw;
        }
      },
      rtl::Exception);
}

TEST(TlsEngine, ServerSideEngineRefusesToStartAClient) {
  Engine e;
  e.engine.ClientOrServer = tls::Side::ServerSide;
  tls_test::Listener plain;
  tls_test::SocketStream socket(plain.Port());
  EXPECT_THROW(e.engine.StartClientSession(socket, L"127.0.0.1"), rtl::Exception);
}

TEST(TlsEngine, MessagesLargerThanOneRecordTravelBothWays) {
  Engine e;
  auto socket = ConnectWhenReady(StartOpenSslServer("server", "-rev"));
  auto session = e.engine.StartClientSession(*socket, L"127.0.0.1");
  // 200 lines of 999 characters each: ~200 kB, a dozen records each way.
  std::string sent, expected;
  for (int i = 0; i < 200; ++i) {
    std::string line(999, static_cast<char>('a' + i % 26));
    line[0] = static_cast<char>('A' + i % 26);
    sent += line + "\n";
    expected += std::string(line.rbegin(), line.rend()) + "\n";
  }
  WriteText(*session, sent);
  EXPECT_EQ(ReadAll(*session, expected.size()), expected);
  session->Shutdown();
  // After Shutdown the session must refuse to write instead of dropping the data silently.
  EXPECT_THROW(WriteText(*session, "x"), rtl::Exception);
}

}  // namespace
