#pragma once
// The middleware's file client: requests to a file service over a transport.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mw/codec.h"
#include "platform/mw/file_status.h"
#include "platform/rtl/component.h"

namespace mw {

class TcpClientTransport;

class FileClient : public rtl::Component {
 public:
  explicit FileClient(rtl::Component* owner);

  TcpClientTransport* Transport() const { return transport_; }
  void SetTransport(TcpClientTransport* transport);
  const std::wstring& Username() const { return username_; }
  void SetUsername(const std::wstring& v) { username_ = v; }
  const std::wstring& Password() const { return password_; }
  void SetPassword(const std::wstring& v) { password_ = v; }
  const std::wstring& FileService() const { return file_service_; }
  void SetFileService(const std::wstring& v) { file_service_ = v; }
  const std::wstring& FileServiceVersion() const { return file_service_version_; }
  void SetFileServiceVersion(const std::wstring& v) { file_service_version_ = v; }
  bool AllowOverwrite() const { return allow_overwrite_; }
  void SetAllowOverwrite(bool v) { allow_overwrite_ = v; }

  // The entries of the last listing, in the service's order.
  std::vector<std::wstring> Files;

  void Connect();
  // Releases the server-side states still held (one request each), then
  // closes the transport. Nothing happens when not connected.
  void Disconnect();

  void ListFiles(const std::wstring& remote_path, bool recurse, bool dirs_only);
  FileStatus StatFile(const std::wstring& remote_path);
  // Creates (or, with AllowOverwrite, replaces) local_path and appends each
  // block as it arrives; the download must be exactly `size` bytes, the size
  // its status reported. A failure while creating the file raises; a failure
  // of the block loop deletes the partial file, puts its message text in
  // `failure` and returns false.
  bool GetFile(const std::wstring& local_path, const std::wstring& remote_path, std::int64_t size,
               std::wstring& failure);

 protected:
  void Notification(rtl::Component* component, rtl::Operation operation) override;

 private:
  // One request and its reply; the service's error is raised with " (SERVER)".
  Value Call(const char* name, Value::Array args);

  TcpClientTransport* transport_ = nullptr;
  std::wstring username_, password_;
  std::wstring file_service_ = L"KBMMW_FILE";
  std::wstring file_service_version_ = L"kbmMW_1.0";
  bool allow_overwrite_ = false;
  std::string token_;
  std::vector<std::int64_t> open_handles_;
};

}  // namespace mw
