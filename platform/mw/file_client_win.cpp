// The file client's requests; bodies are laid out as docs/protocol.md says.
#include <windows.h>

#include <algorithm>

#include "platform/mw/codec.h"
#include "platform/mw/file_client.h"
#include "platform/mw/file_replies.h"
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
// Sent with the first GET, before a reply has supplied a handle.
constexpr std::int64_t kNoHandle = -1;

// The 1 GiB cap keeps each chunk within WriteFile's 32-bit count; the loop carries on after a
// partial write.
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
  // Emptied before the first RELEASE, so a request that fails here is not tried again by a later
  // Disconnect.
  handles.swap(open_handles_);
  try {
    if (transport_->Connected()) {
      for (const std::int64_t handle : handles) Call("RELEASE", {Value(handle)});
    }
  } catch (...) {
    token_.clear();
    // A failed RELEASE abandons the remaining handles, but the connection is still closed before
    // the error goes on to the caller.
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
  transport_->SendBody(EncodeRequest(request));
  const std::span<const std::uint8_t> body = transport_->ReceiveBody(kMaxReplySize);
  // The result's blocks stay in the transport's buffer until the next request.
  Reply reply = DecodeReplyInPlace(body.data(), body.size());
  // Taken before the error test, so a token that comes with an error reply is kept too; an empty
  // one leaves the current token in place.
  if (!reply.token.empty()) token_ = std::move(reply.token);
  if (!reply.ok) throw rtl::Exception(rtl::FromUtf8(reply.error) + L" (SERVER)");
  return std::move(reply.result);
}

void FileClient::ListFiles(const std::wstring& remote_path, bool recurse, bool dirs_only) {
  // Cleared first, so a failed request leaves an empty list rather than the previous one.
  Files.clear();
  const Value result =
      Call("LIST", {Value(rtl::ToUtf8(remote_path)), Value(recurse), Value(dirs_only)});
  Files = rtl::SplitCommaText(rtl::FromUtf8(result.AsString()));
}

FileStatus FileClient::StatFile(const std::wstring& remote_path) {
  return ReadStatusReply(Call("STATUS", {Value(rtl::ToUtf8(remote_path))}));
}

// Each reply supplies the handle and offset for the next GET. With size 2500 and blocks of 1000
// bytes, the requests ask for offsets 0, 1000 and 2000; the last block, of 500, reaches 2500 and
// ends the loop.
bool FileClient::GetFile(const std::wstring& local_path, const std::wstring& remote_path,
                         std::int64_t size, std::wstring& failure) {
  // Opened outside the try block: when CREATE_NEW fails because the file exists, the clean-up
  // below cannot delete that file.
  rtl::FileHandle file(CreateFileW(local_path.c_str(), GENERIC_WRITE, 0, nullptr,
                                   allow_overwrite_ ? CREATE_ALWAYS : CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) rtl::RaiseLastError(L"Cannot create file " + local_path);

  const std::string entry = rtl::ToUtf8(remote_path);
  std::int64_t handle = kNoHandle;
  try {
    std::int64_t offset = 0;
    // The test comes last, so an empty file still takes one GET, whose reply must announce a total
    // of 0.
    do {
      const GetBlock block =
          ReadGetReply(Call("GET", {Value(handle), Value(offset), Value(entry)}));
      // Stored before the check, so a rejected block still leaves its handle for Disconnect to
      // release.
      handle = block.Handle;
      // A block that does not continue the file exactly, or a total other than
      // the status size, would put a cut or endless copy in place.
      CheckGetBlock(block, size, offset);
      // Data points into the transport's receive buffer, so it must be written out before the next
      // Call.
      WriteAll(file.Get(), block.Data, local_path);
      offset = block.Reached;
    } while (offset < size);
    failure.clear();
  } catch (const std::exception& e) {
    failure = rtl::MessageText(e);
    if (handle != kNoHandle &&
        std::find(open_handles_.begin(), open_handles_.end(), handle) == open_handles_.end()) {
      open_handles_.push_back(handle);
    }
    // The file was opened without sharing, so DeleteFileW would fail while this handle is open.
    file.Reset();
    DeleteFileW(local_path.c_str());
    return false;
  }
  return true;
}

// Once the pointer is cleared, Disconnect returns at once and Call raises; the next Connect that
// opens a connection clears the old token and handles.
void FileClient::Notification(rtl::Component* component, rtl::Operation operation) {
  if (operation == rtl::Operation::Remove && component == transport_) transport_ = nullptr;
}

}  // namespace mw
