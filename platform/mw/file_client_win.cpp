// The file client's requests; bodies are laid out as docs/protocol.md says.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/mw/codec.h"
#include "platform/mw/file_client.h"
#include "platform/mw/tcp_client_transport.h"
#include "platform/rtl/comma_text.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/handle_win.h"
#include "platform/rtl/text.h"
#include "platform/rtl/win_error_win.h"

namespace mw {
namespace {

// Bounds what one reply may allocate; a block of a download is far smaller.
constexpr std::size_t kMaxReplySize = 64u << 20;
constexpr std::int64_t kNoHandle = -1;

[[noreturn]] void InvalidReply(const std::wstring& what) {
  throw rtl::Exception(L"Invalid data: " + what);
}

const Value::Array& Items(const Value& result, std::size_t at_least, const wchar_t* request) {
  const Value::Array& items = result.AsArray();
  if (items.size() < at_least) {
    InvalidReply(std::wstring(request) + L" reply has " + std::to_wstring(items.size()) +
                 L" values, expected " + std::to_wstring(at_least));
  }
  return items;
}

std::int32_t Int32(const Value& value, const wchar_t* name) {
  const std::int64_t v = value.AsInt();
  if (v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    InvalidReply(std::wstring(name) + L" out of range: " + std::to_wstring(v));
  }
  return static_cast<std::int32_t>(v);
}

rtl::DateTime Time(const Value& value, const wchar_t* name) {
  const double v = value.AsDouble();
  if (!std::isfinite(v)) InvalidReply(std::wstring(name) + L" is not a number");
  return v;
}

void WriteAll(HANDLE file, Value::BinaryView data, const std::wstring& path) {
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, p, chunk, &written, nullptr)) rtl::RaiseLastError(L"Cannot write " + path);
    p += written;
    left -= written;
  }
}

}  // namespace

FileClient::FileClient(rtl::Component* owner) : rtl::Component(owner) {}

void FileClient::SetTransport(TcpClientTransport* transport) {
  if (transport_) RemoveFreeNotification(transport_);
  transport_ = transport;
  if (transport_) FreeNotification(transport_);
}

void FileClient::Connect() {
  if (!transport_) throw rtl::Exception(L"The file client has no transport");
  if (transport_->Connected()) return;
  // Tokens and transfer handles belong to one connection of the service.
  token_.clear();
  open_handles_.clear();
  transport_->Connect();
}

void FileClient::Disconnect() {
  if (!transport_) return;
  std::vector<std::int64_t> handles;
  handles.swap(open_handles_);
  try {
    if (transport_->Connected()) {
      for (const std::int64_t handle : handles) Call("RELEASE", {Value(handle)});
    }
  } catch (...) {
    token_.clear();
    transport_->Disconnect();
    throw;
  }
  token_.clear();
  transport_->Disconnect();
}

Value FileClient::Call(const char* name, Value::Array args) {
  if (!transport_) throw rtl::Exception(L"The file client has no transport");
  Request request;
  request.service = rtl::ToUtf8(file_service_);
  request.version = rtl::ToUtf8(file_service_version_);
  request.name = name;
  request.args = std::move(args);
  request.username = rtl::ToUtf8(username_);
  request.password = rtl::ToUtf8(password_);
  request.token = token_;
  transport_->SendMessage(EncodeRequest(request));
  const std::span<const std::uint8_t> body = transport_->ReceiveMessage(kMaxReplySize);
  // The result's blocks stay in the transport's buffer until the next request.
  Reply reply = DecodeReplyInPlace(body.data(), body.size());
  if (!reply.token.empty()) token_ = std::move(reply.token);
  if (!reply.ok) throw rtl::Exception(rtl::FromUtf8(reply.error) + L" (SERVER)");
  return std::move(reply.result);
}

void FileClient::ListFiles(const std::wstring& remote_path, bool recurse, bool dirs_only) {
  Files.clear();
  const Value result =
      Call("LIST", {Value(rtl::ToUtf8(remote_path)), Value(recurse), Value(dirs_only)});
  Files = rtl::SplitCommaText(rtl::FromUtf8(result.AsString()));
}

FileStatus FileClient::StatFile(const std::wstring& remote_path) {
  const Value result = Call("STATUS", {Value(rtl::ToUtf8(remote_path))});
  const Value::Array& items = Items(result, 5, L"STATUS");
  FileStatus status;
  status.Size = Int32(items[0], L"file size");
  status.CreateTime = Time(items[1], L"creation time");
  status.AccessTime = Time(items[2], L"access time");
  status.ModifyTime = Time(items[3], L"modify time");
  status.Attribs = Int32(items[4], L"attributes");
  return status;
}

bool FileClient::GetFile(const std::wstring& local_path, const std::wstring& remote_path) {
  rtl::FileHandle file(CreateFileW(local_path.c_str(), GENERIC_WRITE, 0, nullptr,
                                   allow_overwrite_ ? CREATE_ALWAYS : CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) rtl::RaiseLastError(L"Cannot create file " + local_path);

  const std::string entry = rtl::ToUtf8(remote_path);
  std::int64_t handle = kNoHandle;
  try {
    std::int64_t offset = 0;
    std::int64_t total = -1;
    for (;;) {
      const Value result = Call("GET", {Value(handle), Value(offset), Value(entry)});
      const Value::Array& items = Items(result, 4, L"GET");
      handle = items[0].AsInt();
      const std::int64_t reached = items[1].AsInt();
      const std::int64_t block_total = items[2].AsInt();
      const Value::BinaryView data = items[3].AsBinary();
      // Every block must continue exactly where the last one ended, so a bad
      // reply can neither corrupt the file nor keep the loop going for ever.
      if (block_total < 0 || (total >= 0 && block_total != total)) {
        InvalidReply(L"GET reply changes the total to " + std::to_wstring(block_total));
      }
      total = block_total;
      if (reached != offset + static_cast<std::int64_t>(data.size()) || reached > total) {
        InvalidReply(L"GET reply block does not follow offset " + std::to_wstring(offset));
      }
      if (data.empty() && reached < total) InvalidReply(L"GET reply block is empty");
      WriteAll(file.Get(), data, local_path);
      offset = reached;
      if (offset == total) break;
    }
  } catch (const std::exception&) {
    if (handle != kNoHandle &&
        std::find(open_handles_.begin(), open_handles_.end(), handle) == open_handles_.end()) {
      open_handles_.push_back(handle);
    }
    file.Reset();
    DeleteFileW(local_path.c_str());
    return false;
  }
  return true;
}

void FileClient::Notification(rtl::Component* component, rtl::Operation operation) {
  if (operation == rtl::Operation::Remove && component == transport_) transport_ = nullptr;
}

}  // namespace mw
