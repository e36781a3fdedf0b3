// TCP client transport over Winsock. Sockets stay non-blocking; every wait is
// a select() bounded by a deadline, never SO_RCVTIMEO, which leaves a socket in
// an undefined state after it fires.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/mw/framing.h"
#include "platform/mw/tcp_client_transport.h"
#include "platform/mw/transport_plugin.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/handle_win.h"
#include "platform/rtl/time_limits.h"
#include "platform/rtl/win_error_win.h"

namespace mw {
namespace {

struct SocketTraits {
  using Type = SOCKET;
  static Type Invalid() { return INVALID_SOCKET; }
  static void Close(Type s) { closesocket(s); }
};
using SocketHandle = rtl::UniqueHandle<SocketTraits>;

class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    if (const int rc = WSAStartup(MAKEWORD(2, 2), &data)) rtl::RaiseError(L"WSAStartup", rc);
  }
  ~WinsockSession() { WSACleanup(); }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
};

void EnsureWinsock() { static WinsockSession session; }

// What the first read of a reply asks for: room for any reply but a download block.
constexpr std::size_t kInboxSize = 64 << 10;

class Deadline {
 public:
  explicit Deadline(std::int32_t ms) : end_(GetTickCount64() + static_cast<ULONGLONG>(ms)) {}
  bool Passed() const { return GetTickCount64() >= end_; }
  timeval* Remaining(timeval& tv) const {
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG left = now < end_ ? end_ - now : 0;
    tv.tv_sec = static_cast<long>(left / 1000);
    tv.tv_usec = static_cast<long>(left % 1000 * 1000);
    return &tv;
  }

 private:
  ULONGLONG end_;
};

enum class Direction { Read, Write };

// True when the socket is ready (or has failed); false when the deadline passed.
bool Wait(SOCKET s, Direction direction, const Deadline& deadline) {
  // No last look once the deadline has passed: a peer that sends or takes a
  // byte now and then would otherwise stretch the request without end.
  if (deadline.Passed()) return false;
  fd_set fds;
  FD_ZERO(&fds);
  FD_SET(s, &fds);
  timeval tv;
  const int rc = direction == Direction::Read
                     ? select(0, &fds, nullptr, nullptr, deadline.Remaining(tv))
                     : select(0, nullptr, &fds, nullptr, deadline.Remaining(tv));
  if (rc == SOCKET_ERROR) rtl::RaiseError(L"Wait for the connection", WSAGetLastError());
  return rc > 0;
}

[[noreturn]] void RaiseTimedOut(const wchar_t* what, std::int32_t ms) {
  throw rtl::Exception(std::wstring(what) + L": no answer within " + std::to_wstring(ms) + L" ms");
}

// Every wait ends by the deadline last set, however many reads and writes
// (the TLS session's included) fall within it.
class SocketStream final : public rtl::ByteStream {
 public:
  SocketStream(SocketHandle socket, const Deadline& deadline, std::int32_t timeout_ms)
      : socket_(std::move(socket)), deadline_(deadline), timeout_ms_(timeout_ms) {}

  // `timeout_ms` is the limit the deadline stands for, named when it passes.
  void SetDeadline(const Deadline& deadline, std::int32_t timeout_ms) {
    deadline_ = deadline;
    timeout_ms_ = timeout_ms;
  }

  void Write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
      const int n = send(socket_.Get(), reinterpret_cast<const char*>(data), chunk, 0);
      if (n > 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) rtl::RaiseError(L"Send", error);
      if (!Wait(socket_.Get(), Direction::Write, deadline_)) RaiseTimedOut(L"Send", timeout_ms_);
    }
  }

  std::size_t ReadSome(std::uint8_t* data, std::size_t capacity) override {
    for (;;) {
      // Checked before reading too, so a peer that never lets the socket run
      // dry cannot outlast the deadline either.
      if (deadline_.Passed()) RaiseTimedOut(L"Receive", timeout_ms_);
      const int chunk = static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
      const int n = recv(socket_.Get(), reinterpret_cast<char*>(data), chunk, 0);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) throw rtl::Exception(L"Connection closed");
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) rtl::RaiseError(L"Receive", error);
      if (!Wait(socket_.Get(), Direction::Read, deadline_)) RaiseTimedOut(L"Receive", timeout_ms_);
    }
  }

  // False once the peer has closed or reset the connection.
  bool Open() const {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(socket_.Get(), &fds);
    timeval zero{0, 0};
    const int rc = select(0, &fds, nullptr, nullptr, &zero);
    if (rc == 0) return true;
    if (rc == SOCKET_ERROR) return false;
    char byte;
    return recv(socket_.Get(), &byte, 1, MSG_PEEK) > 0;
  }

  void Close() noexcept {
    if (socket_) shutdown(socket_.Get(), SD_BOTH);
    socket_.Reset();
  }

 private:
  SocketHandle socket_;
  Deadline deadline_;
  std::int32_t timeout_ms_;
};

// The error of one connect attempt, or 0 with the connected socket.
int TryConnect(const ADDRINFOW& address, const Deadline& deadline, SocketHandle& out) {
  SocketHandle s(socket(address.ai_family, address.ai_socktype, address.ai_protocol));
  if (!s) return WSAGetLastError();
  u_long non_blocking = 1;
  if (ioctlsocket(s.Get(), FIONBIO, &non_blocking) == SOCKET_ERROR) return WSAGetLastError();
  if (connect(s.Get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return error;
    // A failed connect shows in the exception set only.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s.Get(), &writable);
    FD_SET(s.Get(), &failed);
    timeval tv;
    const int rc = select(0, nullptr, &writable, &failed, deadline.Remaining(tv));
    if (rc == SOCKET_ERROR) return WSAGetLastError();
    if (rc == 0) return WSAETIMEDOUT;
    int so_error = 0;
    int length = sizeof so_error;
    if (getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length) ==
        SOCKET_ERROR) {
      return WSAGetLastError();
    }
    if (so_error != 0) return so_error;
    if (FD_ISSET(s.Get(), &failed)) return WSAECONNREFUSED;
  }
  // One send per message already; Nagle would only delay the request.
  BOOL no_delay = TRUE;
  setsockopt(s.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
             sizeof no_delay);
  out = std::move(s);
  return 0;
}

// The resolve itself cannot be cut short, but the time it takes counts
// against `deadline`.
SocketHandle OpenSocket(const std::wstring& host, std::int32_t port, const Deadline& deadline,
                        std::int32_t connect_ms) {
  EnsureWinsock();
  const std::wstring target = host + L":" + std::to_wstring(port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  if (const int rc = GetAddrInfoW(host.c_str(), std::to_wstring(port).c_str(), &hints, &found)) {
    rtl::RaiseError(L"Cannot resolve " + host, rc);
  }
  struct Free {
    void operator()(ADDRINFOW* a) const { FreeAddrInfoW(a); }
  };
  const std::unique_ptr<ADDRINFOW, Free> addresses(found);

  int error = WSAHOST_NOT_FOUND;
  for (const ADDRINFOW* a = addresses.get(); a; a = a->ai_next) {
    SocketHandle s;
    error = TryConnect(*a, deadline, s);
    if (error == 0) return s;
    if (error == WSAETIMEDOUT) break;
  }
  if (error == WSAETIMEDOUT) {
    throw rtl::Exception(L"Cannot connect to " + target + L": no answer within " +
                         std::to_wstring(connect_ms) + L" ms");
  }
  rtl::RaiseError(L"Cannot connect to " + target, error);
}

}  // namespace

struct TcpClientTransport::Connection {
  Connection(SocketHandle socket, const Deadline& connect_deadline, std::int32_t connect_ms,
             std::int32_t request_ms)
      : stream(std::move(socket), connect_deadline, connect_ms), request_ms(request_ms) {}
  SocketStream stream;
  std::unique_ptr<rtl::SessionStream> session;  // declared after the stream it wraps
  std::int32_t request_ms;
  bool reply_pending = false;  // a request was sent; its reply shares its deadline

  // A request's deadline holds from the start of its sending to the last
  // byte of its reply, so a peer that trickles cannot stretch it.
  void StartRequest() { stream.SetDeadline(Deadline(request_ms), request_ms); }

  rtl::ByteStream& Channel() {
    if (session) return *session;
    return stream;
  }
};

TcpClientTransport::TcpClientTransport(rtl::Component* owner) : rtl::Component(owner) {}

TcpClientTransport::~TcpClientTransport() {
  Disconnect();
  if (plugin_) plugin_->Detach(this);
}

void TcpClientTransport::SetPlugin(TransportPlugin* plugin) {
  if (connection_ && plugin_) throw rtl::Exception(L"Cannot detach from a connected transport");
  if (connection_ && plugin) throw rtl::Exception(L"Cannot attach to a connected transport");
  if (plugin_) {
    TransportPlugin* old = std::exchange(plugin_, nullptr);
    old->Detach(this);
    RemoveFreeNotification(old);
  }
  if (plugin) {
    plugin->Attach(this);
    plugin_ = plugin;
    FreeNotification(plugin);
  }
}

void TcpClientTransport::Connect() {
  if (Connected()) return;
  Disconnect();
  lost_reason_.clear();
  if (host_.empty()) throw rtl::Exception(L"Cannot connect: Host is empty");
  if (port_ < 1 || port_ > 65535) {
    throw rtl::Exception(L"Cannot connect: Port " + std::to_wstring(port_) +
                         L" is not between 1 and 65535");
  }
  socket_connect_timeout_ms_ = rtl::SecondsToMs(connect_timeout_);
  socket_read_timeout_ms_ = rtl::SecondsToMs(request_timeout_);
  const std::int32_t connect_ms = rtl::WaitLimitMs(socket_connect_timeout_ms_, 60000);
  // One deadline for resolve, connect and the plug-in's handshake together.
  const Deadline deadline(connect_ms);
  auto connection =
      std::make_unique<Connection>(OpenSocket(host_, port_, deadline, connect_ms), deadline,
                                   connect_ms, rtl::WaitLimitMs(socket_read_timeout_ms_, 30000));
  if (plugin_) connection->session = plugin_->OpenSession(connection->stream, host_);
  connection_ = std::move(connection);
}

void TcpClientTransport::Disconnect() noexcept {
  inbox_taken_ = inbox_end_ = 0;  // nothing of this connection is read on another
  if (!connection_) return;
  const std::unique_ptr<Connection> connection = std::move(connection_);
  // The goodbye goes out only if the socket takes it at once: a closing
  // connection never waits, least of all on a peer that already timed out.
  connection->stream.SetDeadline(Deadline(0), 0);
  if (connection->session) connection->session->Shutdown();
  connection->session.reset();
  connection->stream.Close();
}

bool TcpClientTransport::Connected() const { return connection_ && connection_->stream.Open(); }

void TcpClientTransport::SendBody(const std::vector<std::uint8_t>& body) {
  if (body.size() > kMaxFrameBody) {
    throw rtl::Exception(L"Message too large to send: " + std::to_wstring(body.size()) + L" bytes");
  }
  Connection& connection = Live();
  connection.StartRequest();
  connection.reply_pending = true;
  rtl::ByteStream& channel = connection.Channel();
  const auto size = static_cast<std::uint32_t>(body.size());
  // Header and body in one buffer: one send, one TLS record for a small request.
  std::vector<std::uint8_t> message;
  if (verify_transfer_) {
    const auto header = WriteVerifiedHeader(size);
    message.reserve(header.size() + body.size());
    message.assign(header.begin(), header.end());
  } else {
    const auto header = WriteSizeHeader(size);
    message.reserve(header.size() + body.size());
    message.assign(header.begin(), header.end());
  }
  message.insert(message.end(), body.begin(), body.end());
  try {
    channel.Write(message.data(), message.size());
  } catch (const rtl::Exception& e) {
    Drop(e.Message());
    throw;
  }
}

std::span<const std::uint8_t> TcpClientTransport::ReceiveBody(std::size_t max_size) {
  Connection& connection = Live();
  // A further reply to the same request (or one read without a request)
  // gets a deadline of its own.
  if (!connection.reply_pending) connection.StartRequest();
  rtl::ByteStream& channel = connection.Channel();
  try {
    // What came after the last message (a peer may send two at once) moves
    // to the front; normally nothing did.
    if (inbox_taken_ > 0) {
      std::memmove(inbox_.data(), inbox_.data() + inbox_taken_, inbox_end_ - inbox_taken_);
      inbox_end_ -= inbox_taken_;
      inbox_taken_ = 0;
    }
    // A short reply arrives with its header in one read, not two.
    if (inbox_.size() < kInboxSize) inbox_.resize(kInboxSize);
    const std::size_t header_size = verify_transfer_ ? kVerifiedHeaderLength : kSizeHeaderLength;
    FillInbox(channel, header_size);
    const std::uint32_t size =
        verify_transfer_ ? ReadVerifiedHeader(inbox_.data()) : ReadSizeHeader(inbox_.data());
    if (size > max_size) {
      throw rtl::Exception(L"Reply too large: " + std::to_wstring(size) + L" bytes");
    }
    const std::size_t total = header_size + size;
    if (inbox_.size() < total) inbox_.resize(total);
    FillInbox(channel, total);
    connection.reply_pending = false;
    inbox_taken_ = total;
    return {inbox_.data() + header_size, size};
  } catch (const rtl::Exception& e) {
    Drop(e.Message());
    throw;
  }
}

void TcpClientTransport::FillInbox(rtl::ByteStream& channel, std::size_t size) {
  while (inbox_end_ < size) {
    inbox_end_ += channel.ReadSome(inbox_.data() + inbox_end_, inbox_.size() - inbox_end_);
  }
}

TcpClientTransport::Connection& TcpClientTransport::Live() {
  if (!connection_) {
    if (lost_reason_.empty()) throw rtl::Exception(L"Not connected");
    throw rtl::Exception(L"Not connected: the connection was dropped after an error (" +
                         lost_reason_ + L")");
  }
  return *connection_;
}

void TcpClientTransport::Drop(const std::wstring& reason) {
  // The stream is out of step with the peer: a later reply must never be
  // taken for the answer to another request.
  Disconnect();
  lost_reason_ = reason;
}

void TcpClientTransport::Notification(rtl::Component* component, rtl::Operation operation) {
  if (operation == rtl::Operation::Remove && component == plugin_) {
    // A session never outlives the plug-in that opened it.
    Disconnect();
    plugin_ = nullptr;
  }
}

}  // namespace mw
