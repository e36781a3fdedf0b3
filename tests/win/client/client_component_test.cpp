// TtvFileClient as a component: defaults, forwarding, the TLS switch and
// connect failures that need no service.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "client/tvFileServiceClient.h"
#include "loopback_peer.h"
#include "platform/mw/file_client.h"
#include "platform/mw/tcp_client_transport.h"
#include "platform/mw/tls_transport_plugin.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/tls/tls_engine.h"

namespace {

// Runs Connect and turns the outcome into plain text, so a caller can check the message with a
// string search. An exception of another type is not caught here and fails the test by itself.
std::wstring ConnectError(TtvFileClient& client) {
  try {
    client.Connect();
  } catch (const rtl::Exception& e) {
    return e.Message();
  }
  // A Connect that unexpectedly works yields this marker. It contains none of the expected
  // fragments, so the caller's search fails and the marker shows up in the failure output.
  return L"(no error)";
}

// The factory returns the base type, so one test body can check both client classes; a
// TtvFileVersClient converts because it derives from TtvFileClient.
struct DefaultsCase {
  const char* name;
  std::function<std::unique_ptr<TtvFileClient>()> make;
  const wchar_t* service;
  const wchar_t* version;
};

class ClientDefaults : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(ClientDefaults, FreshClientHasTheDocumentedValues) {
  const auto client = GetParam().make();
  EXPECT_EQ(client->FileService(), GetParam().service);
  EXPECT_EQ(client->FileServiceVersion(), GetParam().version);
  // TLS is the starting state, which is why tests against a plain peer have to call
  // SetUseTLS(false) first.
  EXPECT_TRUE(client->UseTLS());
  EXPECT_EQ(client->Host(), L"127.0.0.1");
  EXPECT_EQ(client->Port(), 3000);
  EXPECT_EQ(client->RequestTimeout(), 30);
  EXPECT_EQ(client->ConnectTimeOut(), 60);
  EXPECT_EQ(client->Username(), L"");
  EXPECT_EQ(client->Password(), L"");
  EXPECT_TRUE(client->FileClient()->AllowOverwrite());
  EXPECT_FALSE(client->Transport()->VerifyTransfer());
  // Being linked and being enabled are separate states. A fresh client has the plug-in in place,
  // yet Enabled stays false.
  EXPECT_FALSE(client->TLSTransportPlugin()->Enabled());
  EXPECT_FALSE(client->Transport()->Connected());
  // Sub-components are wired to each other and owned by the client.
  EXPECT_EQ(client->FileClient()->Transport(), client->Transport());
  EXPECT_EQ(client->Transport()->Plugin(), client->TLSTransportPlugin());
  EXPECT_EQ(client->TLSTransportPlugin()->TLSServer(), client->TlsInternalServer());
  // The four are the file client, the transport, the plug-in and the engine reached through the
  // accessors above. Another owned component changes this count.
  EXPECT_EQ(client->Components().size(), 4u);
}

// The lambda turns each case name into the test name's suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Both, ClientDefaults,
    ::testing::Values(DefaultsCase{"FileClient",
                                   [] { return std::make_unique<TtvFileClient>(nullptr); },
                                   L"KBMMW_FILE", L"kbmMW_1.0"},
                      DefaultsCase{"VersClient",
                                   [] { return std::make_unique<TtvFileVersClient>(nullptr); },
                                   L"TARVEL_VERS", L"1.0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The option values themselves cause nothing SChannel can show; what they
// cause (names checked, no suite refused) the TLS tests see in handshakes.
TEST(ClientComponent, EngineIsSetUpAsAClientThatGrantsNoTrust) {
  TtvFileVersClient client(nullptr);
  const tls::TlsEngine& engine = *client.TlsInternalServer();
  EXPECT_EQ(engine.ClientOrServer, tls::Side::ClientSide);
  EXPECT_TRUE(engine.RootCertList.empty());
  // The handler is called two lines below, so the test has to stop here if none is set.
  ASSERT_TRUE(engine.OnCertNotTrusted);
  // The handler answers through this flag. It starts as false, so leaving it alone and writing
  // false both count as a refusal.
  bool trust = false;
  engine.OnCertNotTrusted(client.TlsInternalServer(), tls::Certificate{}, trust);
  EXPECT_FALSE(trust);
}

// Each value is read back twice, through the client's property and from the sub-component that
// holds it, so a property wired to the wrong sub-component is noticed.
TEST(ClientComponent, PropertiesForwardToTheSubComponents) {
  TtvFileClient client(nullptr);
  client.SetHost(L"files.example");
  client.SetPort(0);  // stored unchecked
  // Negative seconds are stored as given too. The transport turns them into milliseconds at
  // Connect.
  client.SetRequestTimeout(-5);
  client.SetConnectTimeOut(7);
  client.SetUsername(L"оператор");
  client.SetPassword(L"secret");
  client.SetFileService(L"SVC");
  client.SetFileServiceVersion(L"9");
  client.SetCAFile(L"roots.pem");

  EXPECT_EQ(client.Host(), L"files.example");
  EXPECT_EQ(client.Transport()->Host(), L"files.example");
  EXPECT_EQ(client.Port(), 0);
  EXPECT_EQ(client.Transport()->Port(), 0);
  EXPECT_EQ(client.RequestTimeout(), -5);
  EXPECT_EQ(client.Transport()->RequestTimeout(), -5);
  EXPECT_EQ(client.ConnectTimeOut(), 7);
  EXPECT_EQ(client.Transport()->ConnectTimeout(), 7);
  EXPECT_EQ(client.Username(), L"оператор");
  EXPECT_EQ(client.FileClient()->Username(), L"оператор");
  EXPECT_EQ(client.Password(), L"secret");
  EXPECT_EQ(client.FileClient()->Password(), L"secret");
  EXPECT_EQ(client.FileService(), L"SVC");
  EXPECT_EQ(client.FileClient()->FileService(), L"SVC");
  EXPECT_EQ(client.FileServiceVersion(), L"9");
  EXPECT_EQ(client.FileClient()->FileServiceVersion(), L"9");
  EXPECT_EQ(client.CAFile(), L"roots.pem");
  EXPECT_EQ(client.TlsInternalServer()->CAFile, L"roots.pem");

  // No copy is kept: a change in the sub-component shows through the property.
  client.Transport()->SetHost(L"other");
  client.FileClient()->SetPassword(L"changed");
  EXPECT_EQ(client.Host(), L"other");
  EXPECT_EQ(client.Password(), L"changed");
}

TEST(ClientComponent, UseTlsSwitchSetsBothLinkStates) {
  TtvFileClient client(nullptr);
  // Checks the links in both directions: transport to plug-in, plug-in to engine, and plug-in back
  // to transport. With TLS off all three must be null.
  const auto expect_tls = [&](bool on) {
    EXPECT_EQ(client.UseTLS(), on);
    EXPECT_EQ(client.Transport()->Plugin(),
              on ? static_cast<mw::TransportPlugin*>(client.TLSTransportPlugin()) : nullptr);
    EXPECT_EQ(client.TLSTransportPlugin()->TLSServer(), on ? client.TlsInternalServer() : nullptr);
    // The two modes use different message headers: plain mode the verified one, a plug-in session
    // the short size header. Hence this flag is the opposite of UseTLS.
    EXPECT_EQ(client.Transport()->VerifyTransfer(), !on);
    EXPECT_EQ(client.TLSTransportPlugin()->AttachedTransport(), on ? client.Transport() : nullptr);
  };
  // A fresh client has TLS on, so this first call is a real change. The second call checks that
  // repeating it does no harm.
  client.SetUseTLS(false);
  expect_tls(false);
  client.SetUseTLS(false);
  expect_tls(false);
  client.SetUseTLS(true);
  expect_tls(true);
  client.SetUseTLS(true);  // detached and attached again, same end state
  expect_tls(true);
  // Switching TLS on restores the links but does not enable the plug-in.
  EXPECT_FALSE(client.TLSTransportPlugin()->Enabled());
}

// The owner lives on the stack and frees `kept` in its destructor. `freed` must take itself off
// the owner's list when deleted, or the owner would delete it a second time.
TEST(ClientComponent, OwnerFreesTheClientAndAFreedClientLeavesItsOwner) {
  rtl::Component owner(nullptr);
  auto* kept = new TtvFileVersClient(&owner);
  auto* freed = new TtvFileVersClient(&owner);
  EXPECT_EQ(owner.Components().size(), 2u);
  delete freed;
  ASSERT_EQ(owner.Components().size(), 1u);
  EXPECT_EQ(owner.Components()[0], kept);
}

TEST(ClientComponent, DisconnectWithoutConnectRaisesNothing) {
  TtvFileVersClient client(nullptr);
  EXPECT_NO_THROW(client.Disconnect());
  EXPECT_NO_THROW(client.Disconnect());
}

// The real number is known only at run time, so the table carries this marker. It lies outside the
// port range and differs from the bad ports in the cases.
constexpr int kClosedPort = -1000000;  // stands for a port on which nothing listens

struct BadTarget {
  const char* name;
  const wchar_t* host;
  int port;
  const wchar_t* message_part;
};

class ConnectRefused : public ::testing::TestWithParam<BadTarget> {};

TEST_P(ConnectRefused, RaisesAClearErrorAndLeavesNothingConnected) {
  const BadTarget& c = GetParam();
  auto client = std::make_unique<TtvFileVersClient>(nullptr);
  client->SetHost(c.host);
  // ClosedPort() binds a port, notes its number and closes it again, so it runs just before use
  // and not when the table is built.
  client->SetPort(c.port == kClosedPort ? peer::ClosedPort() : c.port);
  // With TLS out of the way, the message can only be about the target.
  client->SetUseTLS(false);
  client->SetConnectTimeOut(5);
  const std::wstring message = ConnectError(*client);
  // A substring is enough because the full text varies, for example with the number of the closed
  // port.
  EXPECT_NE(message.find(c.message_part), std::wstring::npos) << rtl::ToUtf8(message);
  EXPECT_FALSE(client->Transport()->Connected());
  EXPECT_NO_THROW(client.reset());
}

// 65536 is one above the largest port; cut to 16 bits it would become 0, and -80 would become
// 65456, so the range must be checked before any narrowing. The space after each number keeps a
// longer number from matching. The .invalid domain is reserved and does not resolve.
INSTANTIATE_TEST_SUITE_P(
    Targets, ConnectRefused,
    ::testing::Values(BadTarget{"EmptyHost", L"", 3034, L"Host is empty"},
                      BadTarget{"PortZero", L"127.0.0.1", 0, L"Port 0 "},
                      BadTarget{"PortTooLarge", L"127.0.0.1", 65536, L"Port 65536 "},
                      BadTarget{"NegativePort", L"127.0.0.1", -80, L"Port -80 "},
                      BadTarget{"ClosedPort", L"127.0.0.1", kClosedPort,
                                L"Cannot connect to 127.0.0.1:"},
                      BadTarget{"UnknownHost", L"no-such-host.invalid", 3034,
                                L"Cannot resolve no-such-host.invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
