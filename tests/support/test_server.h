#pragma once
// Starts the Linux test service tv_testserver from a Windows test under Wine.
// Wine can start a Linux program but cannot wait for it, so the service
// reports its port and pid through files and is stopped with kill.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace support {

// A Linux path seen from Wine (drive Z: is the Linux root), and back.
inline std::wstring WinePath(const std::string& unix_path) {
  std::wstring path = L"Z:";
  for (const char c : unix_path) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}
inline std::string UnixPath(const std::filesystem::path& wine_path) {
  std::wstring p = wine_path.wstring();
  if (p.size() < 2 || (p[0] != L'Z' && p[0] != L'z') || p[1] != L':') {
    throw std::runtime_error("not a Z: path");
  }
  std::string out;
  for (std::size_t i = 2; i < p.size(); ++i) {
    if (p[i] > 0x7F) throw std::runtime_error("test paths must be ASCII");
    out += p[i] == L'\\' ? '/' : static_cast<char>(p[i]);
  }
  return out;
}

inline std::string EnvOrThrow(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set");
  return v;
}

// A scratch folder on the Linux side, reachable from both sides.
inline std::filesystem::path ScratchFolder(std::wstring name) {
  for (wchar_t& c : name) {
    if (c == L'/' || c == L'\\') c = L'_';  // parameterised test names
  }
  const std::filesystem::path root = WinePath(EnvOrThrow("TV_BUILD_DIR")) + L"\\test-scratch\\" +
                                     std::to_wstring(GetCurrentProcessId()) + L"-" + name;
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::filesystem::create_directories(root);
  return root;
}

inline void StartLinux(const std::string& script) {
  std::wstring command = L"Z:\\bin\\sh -c \"";
  for (const char c : script) {
    if (c == '"') throw std::runtime_error("no double quotes in a test server command");
    command += static_cast<wchar_t>(c);
  }
  command += L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    throw std::runtime_error("cannot start " + script);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

class TestServer {
 public:
  // `args` go to tv_testserver as they stand (each quoted for the shell);
  // `folder` holds the port and pid files.
  TestServer(const std::filesystem::path& folder, const std::vector<std::string>& args)
      : port_file_(folder / L"server.port"), pid_file_(folder / L"server.pid") {
    std::string script = "exec '" + EnvOrThrow("TV_TESTSERVER") + "' --port 0 --port-file '" +
                         UnixPath(port_file_) + "' --pid-file '" + UnixPath(pid_file_) +
                         "' --max-lifetime 120";
    for (const std::string& a : args) script += " '" + a + "'";
    script += " 2>'" + UnixPath(folder / L"server.log") + "'";
    StartLinux(script);
    port_ = ReadNumber(port_file_);
    pid_ = ReadNumber(pid_file_);
  }
  ~TestServer() {
    try {
      StartLinux("kill " + std::to_string(pid_));
    } catch (...) {
    }
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return port_; }

 private:
  static int ReadNumber(const std::filesystem::path& file) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(file);
      int value = 0;
      if (in >> value && value > 0) return value;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the test server did not start (see server.log)");
  }

  std::filesystem::path port_file_, pid_file_;
  int port_ = 0;
  int pid_ = 0;
};

}  // namespace support
