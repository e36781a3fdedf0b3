// The TCP transport against a scripted peer: bytes on the wire, header faults,
// time-outs and the plug-in slot.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>

#include "loopback_peer.h"
#include "platform/mw/tcp_client_transport.h"
#include "platform/mw/tls_transport_plugin.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/tls/tls_engine.h"
#include "support/win_test_helpers.h"

namespace {

using peer::Bytes;

// Takes the characters without the terminating zero, so the result can be compared directly with
// bytes from the wire.
Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

using support::ErrorOf;

// ReceiveBody returns a view that owns nothing. Copying it lets a test keep one reply while it
// receives the next.
Bytes Received(mw::TcpClientTransport& t, std::size_t max_size) {
  const std::span<const std::uint8_t> body = t.ReceiveBody(max_size);
  return Bytes(body.begin(), body.end());
}

// The peer accepts on its own thread; give it a moment.
bool Eventually(const std::function<bool()>& condition) {
  // Up to 200 tries, 10 ms apart, give about two seconds, and the condition is checked once more
  // at the end.
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    Sleep(10);
  }
  return condition();
}

// Hands what the peer saw to the test thread.
struct Seen {
  // A promise can be set only once, so a script using it is meant for a single connection.
  std::promise<Bytes> promise;
  // Declared after the promise because its initialiser uses it; members are initialised in order
  // of declaration.
  std::future<Bytes> future = promise.get_future();
};

// Forwards both directions and counts shutdowns. It holds references, so the connection and the
// counter must outlive it.
class PassThroughSession : public rtl::SessionStream {
 public:
  PassThroughSession(rtl::ByteStream& inner, int& shutdowns)
      : inner_(inner), shutdowns_(shutdowns) {}
  void Write(const std::uint8_t* data, std::size_t size) override { inner_.Write(data, size); }
  std::size_t ReadSome(std::uint8_t* data, std::size_t capacity) override {
    return inner_.ReadSome(data, capacity);
  }
  // Only counts. Closing the connection below remains the transport's task.
  void Shutdown() noexcept override { ++shutdowns_; }

 private:
  rtl::ByteStream& inner_;
  int& shutdowns_;
};

// Stands in for TLS: opens a session that passes bytes through unchanged.
class FakePlugin : public mw::TransportPlugin {
 public:
  using mw::TransportPlugin::TransportPlugin;
  void Attach(mw::TcpClientTransport* t) override { attached = t; }
  void Detach(mw::TcpClientTransport* t) noexcept override {
    // A transport other than the attached one is ignored, so a late detach cannot clear a newer
    // link.
    if (attached == t) attached = nullptr;
  }
  std::unique_ptr<rtl::SessionStream> OpenSession(rtl::ByteStream& connection,
                                                  const std::wstring& host) override {
    session_host = host;
    // The session counts into this plug-in's own field, so it must be gone before the plug-in is.
    return std::make_unique<PassThroughSession>(connection, shutdowns);
  }
  mw::TcpClientTransport* attached = nullptr;
  std::wstring session_host;
  int shutdowns = 0;
};

// `verify` selects the header: the 21-byte verified one for plain mode, or the 4-byte size for a
// plug-in session. Tests with a plug-in pass false.
std::unique_ptr<mw::TcpClientTransport> PlainTransport(int port, bool verify = true) {
  auto t = std::make_unique<mw::TcpClientTransport>(nullptr);
  t->SetPort(port);
  t->SetVerifyTransfer(verify);
  t->SetRequestTimeout(5);
  return t;
}

TEST(TransportWire, PlainMessageCarriesTheVerifiedHeader) {
  Seen seen;
  peer::LoopbackPeer p([&](SOCKET s) {
    // 21 header bytes and 420 body bytes, the 441 checked below.
    seen.promise.set_value(peer::Read(s, 21 + 420));
    peer::Write(s, peer::Framed(Text("reply")));
    peer::WaitForClose(s);
  });
  // Declared after the peer and therefore destroyed first. Its closing ends WaitForClose;
  // otherwise the peer's destructor would wait in join until the receive limit ran out. The other
  // tests rely on the same order.
  auto t = PlainTransport(p.Port());
  t->Connect();
  t->SendBody(Bytes(420, 0x5A));
  EXPECT_EQ(Received(*t, 100), Text("reply"));
  // Waits until the peer has read the whole message, so no lock is needed for the bytes.
  const Bytes wire = seen.future.get();
  const Bytes expected_header = {0x4B, 0x42, 0x4D, 0x4D, 0x57, 0x20, 0x58, 0x30, 0x30, 0x30, 0x30,
                                 0x30, 0x31, 0x41, 0x34, 0x20, 0x58, 0x37, 0x32, 0x0A, 0x0D};
  ASSERT_EQ(wire.size(), 441u);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 21), expected_header);
  EXPECT_EQ(Bytes(wire.begin() + 21, wire.end()), Bytes(420, 0x5A));
}

TEST(TransportWire, PluginSessionCarriesTheSizeHeaderAndEndsOnDisconnect) {
  Seen seen;
  peer::LoopbackPeer p([&](SOCKET s) {
    // Only four bytes precede the body here.
    seen.promise.set_value(peer::Read(s, 4 + 420));
    // The size is sent with its lowest byte first: 2, 0, 0, 0 announces the two bytes of "ok".
    peer::Write(s, Bytes{2, 0, 0, 0, 'o', 'k'});
    peer::WaitForClose(s);
  });
  FakePlugin plugin(nullptr);
  auto t = PlainTransport(p.Port(), false);
  // Set before Connect, because that is when the host is handed to OpenSession.
  t->SetHost(L"localhost");
  t->SetPlugin(&plugin);
  EXPECT_EQ(plugin.attached, t.get());
  t->Connect();
  EXPECT_EQ(plugin.session_host, L"localhost");
  t->SendBody(Bytes(420, 1));
  EXPECT_EQ(Received(*t, 100), Text("ok"));
  const Bytes wire = seen.future.get();
  // 420 is 0x01A4, so the low byte A4 comes first.
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), (Bytes{0xA4, 0x01, 0x00, 0x00}));
  t->Disconnect();
  // Disconnect must end the session exactly once, before the connection goes.
  EXPECT_EQ(plugin.shutdowns, 1);
  EXPECT_FALSE(t->Connected());
}

TEST(TransportPlugin, CannotDetachWhileConnected) {
  peer::LoopbackPeer p([](SOCKET s) { peer::WaitForClose(s); });
  FakePlugin plugin(nullptr), other(nullptr);
  auto t = PlainTransport(p.Port(), false);
  t->SetPlugin(&plugin);
  t->Connect();
  // Clearing the slot, setting the same plug-in again and setting another one each count as a
  // detach, so all three are refused and the slot stays as it was.
  for (mw::TransportPlugin* next :
       {static_cast<mw::TransportPlugin*>(nullptr), static_cast<mw::TransportPlugin*>(&plugin),
        static_cast<mw::TransportPlugin*>(&other)}) {
    EXPECT_EQ(ErrorOf([&] { t->SetPlugin(next); }), L"Cannot detach from a connected transport");
    EXPECT_EQ(t->Plugin(), &plugin);
  }
  t->Disconnect();
  // Once disconnected the swap works, and both sides are told: the old plug-in loses its transport
  // and the new one gets it.
  t->SetPlugin(&other);
  EXPECT_EQ(plugin.attached, nullptr);
  EXPECT_EQ(other.attached, t.get());
}

// The open session refers to the plug-in, so freeing the plug-in must clear the transport's slot
// and drop the connection. Otherwise both would point to freed memory.
TEST(TransportPlugin, FreedPluginTakesItsSessionAlong) {
  peer::LoopbackPeer p([](SOCKET s) { peer::WaitForClose(s); });
  auto plugin = std::make_unique<FakePlugin>(nullptr);
  auto t = PlainTransport(p.Port(), false);
  t->SetPlugin(plugin.get());
  t->Connect();
  plugin.reset();
  EXPECT_EQ(t->Plugin(), nullptr);
  EXPECT_FALSE(t->Connected());
}

TEST(TlsPlugin, RefusesToRunUnlessEnabledWithAnEngine) {
  peer::LoopbackPeer p([](SOCKET s) { peer::WaitForClose(s); });
  auto engine = std::make_unique<tls::TlsEngine>(nullptr);
  mw::TlsTransportPlugin plugin(nullptr);
  // Without an engine the request to enable is ignored and is not remembered: attaching one later
  // leaves the plug-in disabled, as the failed Connect below shows.
  plugin.SetEnabled(true);
  EXPECT_FALSE(plugin.Enabled()) << "no engine attached";

  auto t = PlainTransport(p.Port(), false);
  t->SetPlugin(&plugin);
  EXPECT_EQ(plugin.AttachedTransport(), t.get());
  plugin.SetTLSServer(engine.get());
  EXPECT_EQ(ErrorOf([&] { t->Connect(); }), L"TLS is not enabled: Connection closed");
  EXPECT_FALSE(t->Connected());

  plugin.SetEnabled(true);
  EXPECT_TRUE(plugin.Enabled());
  // A freed engine must clear the plug-in's pointer, and with it the enabled state.
  engine.reset();
  EXPECT_EQ(plugin.TLSServer(), nullptr);
  EXPECT_FALSE(plugin.Enabled());
}

struct HeaderFault {
  const char* name;
  Bytes reply;           // what the peer sends after reading the request
  const wchar_t* error;  // empty: accepted, the body starting "abc"
};

class ReceivedHeader : public ::testing::TestWithParam<HeaderFault> {};

TEST_P(ReceivedHeader, IsCheckedBeforeTheBody) {
  const HeaderFault& c = GetParam();
  peer::LoopbackPeer p([&](SOCKET s) {
    peer::Read(s, 21 + 3);
    peer::Write(s, c.reply);
    // An accepted reply needs the connection open for the Connected() check. In the other cases
    // closing at once supplies the "Connection closed" errors.
    if (c.error[0] == L'\0') peer::WaitForClose(s);  // otherwise: close at once
  });
  auto t = PlainTransport(p.Port());
  t->Connect();
  t->SendBody(Text("req"));
  if (c.error[0] == L'\0') {
    // 16 is the largest body allowed, which the TooLarge case exceeds by one.
    const Bytes body = Received(*t, 16);
    // Only the first three bytes are compared, because one accepted case has a body of ten.
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 3), Text("abc"));
    EXPECT_TRUE(t->Connected());
    return;
  }
  EXPECT_EQ(ErrorOf([&] { t->ReceiveBody(16); }), c.error);
  // Out of step with the peer: the connection is dropped, not reused.
  EXPECT_FALSE(t->Connected());
  // A new request must not go out on the dropped connection, nor open another one unasked.
  const std::wstring next = ErrorOf([&] { t->SendBody(Text("req")); });
  EXPECT_EQ(next.rfind(L"Not connected", 0), 0u) << rtl::ToUtf8(next);
}

// Replies are read in as large pieces as have arrived: a second reply that
// came with the first is kept for the next call, and a large one after it
// still arrives whole.
TEST(TransportWire, RepliesArrivingTogetherAreReadOneByOne) {
  const Bytes large(200000, 0x7E);
  peer::LoopbackPeer p([&](SOCKET s) {
    peer::Read(s, 21 + 3);
    Bytes both = peer::Framed(Text("first"));
    const Bytes second = peer::Framed(Text("second"));
    both.insert(both.end(), second.begin(), second.end());
    // Both replies go out in one buffer, so they are likely to arrive in a single read.
    peer::Write(s, both);
    peer::Read(s, 21 + 3);
    peer::Write(s, peer::Framed(large));
    peer::WaitForClose(s);
  });
  auto t = PlainTransport(p.Port());
  t->Connect();
  t->SendBody(Text("req"));
  // The limit of 1'048'576 bytes leaves room for the large reply as well.
  EXPECT_EQ(Received(*t, 1 << 20), Text("first"));
  EXPECT_EQ(Received(*t, 1 << 20), Text("second"));
  t->SendBody(Text("req"));
  EXPECT_EQ(Received(*t, 1 << 20), large);
}

// The body is appended as given and need not match the size in the header.
Bytes WithBody(const char* header, const char* body = "abc") {
  Bytes b = Text(header);
  const Bytes tail = Text(body);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// The first three are accepted: digits may be lower case, and either order of the line end will
// do. ChangedSize announces 4 but keeps the check value for 3, so the two disagree. TooLarge
// announces 0x11 = 17 bytes against a limit of 16 and is refused from the header alone.
// ClosedInBody promises three bytes and delivers one.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReceivedHeader,
    ::testing::Values(
        HeaderFault{"Valid", WithBody("KBMMW X00000003 X05\n\r"), L""},
        HeaderFault{"LowerCaseDigits", WithBody("KBMMW X0000000a x57\n\r", "abcdefghij"), L""},
        HeaderFault{"CrLfSwapped", WithBody("KBMMW X00000003 X05\r\n"), L""},
        HeaderFault{"ChangedLetter", WithBody("KBMMV X00000003 X05\n\r"), L"Invalid data"},
        HeaderFault{"ChangedSize", WithBody("KBMMW X00000004 X05\n\r"), L"Invalid data"},
        HeaderFault{"CheckNotHex", WithBody("KBMMW X00000003 XZ5\n\r"), L"Invalid data"},
        HeaderFault{"TooLarge", WithBody("KBMMW X00000011 X06\n\r"), L"Reply too large: 17 bytes"},
        HeaderFault{"ClosedInHeader", Text("KBMMW X0000"), L"Connection closed"},
        HeaderFault{"ClosedInBody", WithBody("KBMMW X00000003 X05\n\r", "a"),
                    L"Connection closed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransportTimeouts, StalledPeerEndsTheWaitAfterTheRequestTimeout) {
  peer::LoopbackPeer p([](SOCKET s) { peer::WaitForClose(s); });
  auto t = PlainTransport(p.Port());
  t->SetRequestTimeout(1);
  t->Connect();
  t->SendBody(Text("req"));
  EXPECT_EQ(ErrorOf([&] { t->ReceiveBody(16); }), L"Receive: no answer within 1000 ms");
  EXPECT_FALSE(t->Connected());
}

// A time-out of 0 must not become a wait without end: the workstation would
// never reach its application while the service stalls.
TEST(TransportTimeouts, ZeroRequestTimeoutStillEndsTheWait) {
  peer::LoopbackPeer p([](SOCKET s) { peer::WaitForClose(s); });
  auto t = PlainTransport(p.Port());
  // The message below shows that 30 seconds are used instead, so this test takes that long. The
  // peer's own receive limit of 40 seconds keeps it from closing first.
  t->SetRequestTimeout(0);
  t->Connect();
  t->SendBody(Text("req"));
  EXPECT_EQ(ErrorOf([&] { t->ReceiveBody(16); }), L"Receive: no answer within 30000 ms");
}

// Sends `bytes` one at a time with a pause after each; stops once the
// client has gone.
void Trickle(SOCKET s, const Bytes& bytes, DWORD pause_ms) {
  for (const std::uint8_t b : bytes) {
    // Once the client has dropped the connection a send fails, which ends the script early and
    // lets the peer be joined.
    if (send(s, reinterpret_cast<const char*>(&b), 1, 0) != 1) return;
    Sleep(pause_ms);
  }
}

// Whole seconds, rounded down: a limit of "less than 4" lets anything up to 3999 ms pass.
ULONGLONG SecondsSince(ULONGLONG start_ms) { return (GetTickCount64() - start_ms) / 1000; }

// Each pause is well inside the time-out, the whole reply far outside it:
// the request's one deadline ends it, not the reply's last byte.
TEST(TransportTimeouts, TrickledReplyEndsAtTheRequestTimeout) {
  peer::LoopbackPeer p([](SOCKET s) {
    peer::Read(s, 21 + 3);
    // The text has 23 bytes and its header 21, so 44 pauses of 250 ms make the 11 seconds named
    // below. A time-out restarted by each byte would not end before that.
    Trickle(s, peer::Framed(Text("a reply that takes ages")), 250);
  });
  auto t = PlainTransport(p.Port());
  t->SetRequestTimeout(1);
  t->Connect();
  // Taken before the request is sent, so the measured time covers the whole exchange.
  const ULONGLONG start = GetTickCount64();
  t->SendBody(Text("req"));
  EXPECT_EQ(ErrorOf([&] { t->ReceiveBody(64); }), L"Receive: no answer within 1000 ms");
  EXPECT_LT(SecondsSince(start), 4u) << "the reply alone would take 11 s";
  EXPECT_FALSE(t->Connected());
  const std::wstring next = ErrorOf([&] { t->SendBody(Text("req")); });
  EXPECT_EQ(next.rfind(L"Not connected", 0), 0u) << rtl::ToUtf8(next);
}

// The connect time-out covers the TLS handshake as well: a server that
// answers the hello with one byte at a time never gets the request time-out.
TEST(TransportTimeouts, TrickledHandshakeEndsAtTheConnectTimeout) {
  peer::LoopbackPeer p([](SOCKET s) {
    char hello[4096];
    if (recv(s, hello, sizeof hello, 0) <= 0) return;
    // A handshake record announcing 4 KB, of which a byte comes now and then.
    Bytes record = {0x16, 0x03, 0x03, 0x10, 0x00};
    // 5 + 40 = 45 bytes at 250 ms each last about 11 seconds, and the record is still far from
    // complete.
    record.resize(record.size() + 40, 0);
    Trickle(s, record, 250);
  });
  tls::TlsEngine engine(nullptr);
  engine.ClientOrServer = tls::Side::ClientSide;
  mw::TlsTransportPlugin plugin(nullptr);
  // The engine must come before SetEnabled, which has no effect without one.
  plugin.SetTLSServer(&engine);
  plugin.SetEnabled(true);
  auto t = PlainTransport(p.Port(), false);
  t->SetPlugin(&plugin);
  // The two time-outs differ widely, so the "1000 ms" in the message proves that the connect
  // time-out was the one applied.
  t->SetConnectTimeout(1);
  t->SetRequestTimeout(30);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(ErrorOf([&] { t->Connect(); }),
            L"TLS handshake failed: Receive: no answer within 1000 ms");
  EXPECT_LT(SecondsSince(start), 4u) << "the record alone would take 11 s";
  EXPECT_FALSE(t->Connected());
}

TEST(TransportTimeouts, AreHandedOnInMillisecondsAtConnect) {
  struct Case {
    std::int32_t seconds;
    std::int32_t ms;
  };
  // The product is a 32-bit signed value: one that does not fit wraps.
  for (const Case c : {Case{30, 30000}, Case{1, 1000}, Case{0, 0}, Case{-2, -2000},
                       Case{2147483, 2147483000}, Case{2147484, -2147483296}}) {
    // A new peer and transport for each case, because the values are taken over when a connection
    // is opened.
    peer::LoopbackPeer p([](SOCKET s) { peer::WaitForClose(s); });
    auto t = PlainTransport(p.Port());
    t->SetRequestTimeout(c.seconds);
    t->SetConnectTimeout(c.seconds);
    t->Connect();
    // 2147483 * 1000 still fits below 2147483647. 2147484 * 1000 = 2147484000 does not, and less
    // 4294967296 it becomes -2147483296. A 0 is handed on as 0; the 30-second fallback applies
    // only when waiting.
    EXPECT_EQ(t->SocketReadTimeoutMs(), c.ms) << c.seconds;
    EXPECT_EQ(t->SocketConnectTimeoutMs(), c.ms) << c.seconds;
  }
}

TEST(TransportTimeouts, ChangesWhileConnectedWaitForTheNextConnect) {
  peer::LoopbackPeer p([](SOCKET s) { peer::WaitForClose(s); });
  auto t = PlainTransport(p.Port());
  t->SetConnectTimeout(60);
  t->Connect();
  // Waits for the first accept, so the later count starts from a settled value.
  ASSERT_TRUE(Eventually([&] { return p.Accepted() == 1; }));
  t->SetConnectTimeout(7);
  t->SetRequestTimeout(8);
  t->Connect();  // still open: nothing happens
  EXPECT_EQ(t->SocketConnectTimeoutMs(), 60000);
  // Still the five seconds from PlainTransport, not the 8 set while connected.
  EXPECT_EQ(t->SocketReadTimeoutMs(), 5000);
  Sleep(50);
  EXPECT_EQ(p.Accepted(), 1);
  t->Disconnect();
  t->Connect();
  EXPECT_EQ(t->SocketConnectTimeoutMs(), 7000);
  EXPECT_EQ(t->SocketReadTimeoutMs(), 8000);
}

TEST(TransportConnect, ReopensAConnectionThePeerClosed) {
  peer::LoopbackPeer p([](SOCKET) {});  // closes at once
  auto t = PlainTransport(p.Port());
  t->Connect();
  // Connected() must notice the peer's close by itself, as the test sends and receives nothing
  // here.
  EXPECT_TRUE(Eventually([&] { return !t->Connected(); }));
  // On an open connection Connect does nothing, so it has to recognise this one as closed before
  // it opens a second.
  t->Connect();
  EXPECT_TRUE(Eventually([&] { return p.Accepted() == 2; }));
}

}  // namespace
