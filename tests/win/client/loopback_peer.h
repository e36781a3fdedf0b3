#pragma once
// A scripted peer on 127.0.0.1 in the test's own process: it accepts one
// connection at a time and runs the script on it, for faults a real service
// does not make on purpose.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/mw/codec.h"
#include "platform/mw/framing.h"

namespace peer {

using Bytes = std::vector<std::uint8_t>;

// Reads exactly n bytes; fewer when the client closes first.
inline Bytes Read(SOCKET s, std::size_t n) {
  Bytes out(n);
  std::size_t got = 0;
  while (got < n) {
    const int r = recv(s, reinterpret_cast<char*>(out.data() + got), static_cast<int>(n - got), 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

inline void Write(SOCKET s, const Bytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int r = send(s, reinterpret_cast<const char*>(bytes.data() + sent),
                       static_cast<int>(bytes.size() - sent), 0);
    if (r <= 0) return;
    sent += static_cast<std::size_t>(r);
  }
}

// Blocks until the client closes its end.
inline void WaitForClose(SOCKET s) {
  char buffer[256];
  while (recv(s, buffer, sizeof buffer, 0) > 0) {
  }
}

// One request in plain mode; nullopt-like empty name when the client closed.
inline mw::Request ReadRequest(SOCKET s) {
  const Bytes header = Read(s, mw::kVerifiedHeaderLength);
  if (header.size() < mw::kVerifiedHeaderLength) return {};
  const Bytes body = Read(s, mw::ReadVerifiedHeader(header.data()));
  return mw::DecodeRequest(body.data(), body.size());
}

inline Bytes Framed(const Bytes& body) {
  const auto header = mw::WriteVerifiedHeader(static_cast<std::uint32_t>(body.size()));
  Bytes out(header.size() + body.size());
  std::copy(body.begin(), body.end(), std::copy(header.begin(), header.end(), out.begin()));
  return out;
}

inline void WriteReply(SOCKET s, const mw::Value& result) {
  mw::Reply reply;
  reply.result = result;
  Write(s, Framed(mw::EncodeReply(reply)));
}

class LoopbackPeer {
 public:
  using Script = std::function<void(SOCKET)>;

  explicit LoopbackPeer(Script script) : script_(std::move(script)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ == INVALID_SOCKET ||
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 8) != 0) {
      throw std::runtime_error("loopback peer cannot listen");
    }
    int length = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackPeer() {
    stop_ = true;
    thread_.join();
    closesocket(listener_);
    WSACleanup();
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int Port() const { return port_; }
  int Accepted() const { return accepted_; }

 private:
  void Serve() {
    while (!stop_) {
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(listener_, &fds);
      timeval tv{0, 50'000};
      if (select(0, &fds, nullptr, nullptr, &tv) <= 0) continue;
      const SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) continue;
      ++accepted_;
      // A script never waits for ever on a client that went quiet.
      const DWORD limit_ms = 40000;  // above the transport's 30 s default
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms),
                 sizeof limit_ms);
      try {
        script_(s);
      } catch (...) {
      }
      closesocket(s);
    }
  }

  Script script_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A port on which nothing listens.
inline int ClosedPort() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int length = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
  closesocket(s);
  WSACleanup();
  return ntohs(addr.sin_port);
}

}  // namespace peer
