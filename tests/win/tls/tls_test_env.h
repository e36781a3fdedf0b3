#pragma once
// What the TLS tests under Wine need from the Linux side: test certificates,
// an openssl server, a plain socket. Wine starts Linux programs but cannot
// wait for them, so each one is bounded by `timeout` and watched via files.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/byte_stream.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

namespace tls_test {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// /a/b -> Z:\a\b
inline std::wstring WinePath(const std::string& linux_path) {
  std::wstring out = L"Z:" + rtl::FromUtf8(linux_path);
  for (auto& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

inline bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool WaitForFile(const std::wstring& path, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (FileExists(path)) return true;
    Sleep(50);
  }
  return false;
}

// Starts `command` under the Linux shell, not waiting for it.
inline void StartShell(const std::string& command) {
  std::wstring line = L"Z:\\bin\\sh -c \"" + rtl::FromUtf8(command) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    throw rtl::Exception(L"cannot start " + line);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// The folder certs.sh fills (Linux path), made once per build.
inline std::string CertsDir() {
  const std::string dir = Env("TV_BUILD_DIR") + "/test-certs";
  if (!FileExists(WinePath(dir + "/done"))) {
    StartShell(Env("TV_SOURCE_DIR") + "/tests/harness/certs.sh '" + dir + "'");
    if (!WaitForFile(WinePath(dir + "/done"), 60)) throw rtl::Exception(L"certs.sh did not finish");
  }
  return dir;
}

inline void EnsureWinsock() {
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)ok;
}

// A plain TCP listener on 127.0.0.1 and an ephemeral port.
class Listener {
 public:
  Listener() {
    EnsureWinsock();
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(s_, 4);
    int len = sizeof a;
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { closesocket(s_); }
  int Port() const { return port_; }
  SOCKET Accept() { return accept(s_, nullptr, nullptr); }

 private:
  SOCKET s_ = INVALID_SOCKET;
  int port_ = 0;
};

inline int FreePort() { return Listener().Port(); }

// A blocking client socket whose reads give up after a few seconds.
class SocketStream : public rtl::ByteStream {
 public:
  explicit SocketStream(int port, int timeout_ms = 10000) : timeout_ms_(timeout_ms) {
    EnsureWinsock();
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      closesocket(s_);
      s_ = INVALID_SOCKET;
    }
  }
  ~SocketStream() override {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  bool Connected() const { return s_ != INVALID_SOCKET; }

  void Write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const int n = send(s_, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
      if (n <= 0) throw rtl::Exception(L"Send failed");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  std::size_t ReadSome(std::uint8_t* data, std::size_t capacity) override {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(s_, &fds);
    timeval tv{timeout_ms_ / 1000, (timeout_ms_ % 1000) * 1000};
    if (select(0, &fds, nullptr, nullptr, &tv) != 1) throw rtl::Exception(L"Read timed out");
    const int n = recv(s_, reinterpret_cast<char*>(data), static_cast<int>(capacity), 0);
    if (n <= 0) throw rtl::Exception(L"Connection closed");
    return static_cast<std::size_t>(n);
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
  int timeout_ms_;
};

// Connects to 127.0.0.1:port, retrying while the server starts.
inline std::unique_ptr<SocketStream> ConnectWhenReady(int port, int seconds = 20) {
  for (int i = 0; i < seconds * 20; ++i) {
    auto s = std::make_unique<SocketStream>(port);
    if (s->Connected()) return s;
    Sleep(50);
  }
  throw rtl::Exception(L"server did not start");
}

// `openssl s_server` for one connection, in the given mode ("-rev", "-WWW").
inline int StartOpenSslServer(const std::string& cert, const std::string& mode,
                              const std::string& cwd = "/tmp") {
  const std::string dir = CertsDir();
  const int port = FreePort();
  StartShell("cd '" + cwd + "' && exec timeout 120 openssl s_server -quiet -naccept 1 " + mode +
             " -accept 127.0.0.1:" + std::to_string(port) + " -cert '" + dir + "/" + cert +
             ".pem' -key '" + dir + "/" + cert + ".key' >/dev/null 2>&1");
  return port;
}

}  // namespace tls_test
