#pragma once
// TCP client transport: one connection, one message at a time, each framed by
// the size header or (VerifyTransfer) the verified header.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/rtl/byte_stream.h"
#include "platform/rtl/component.h"

namespace mw {

class TransportPlugin;

class TcpClientTransport : public rtl::Component {
 public:
  explicit TcpClientTransport(rtl::Component* owner);
  ~TcpClientTransport() override;  // disconnects quietly

  const std::wstring& Host() const { return host_; }
  void SetHost(const std::wstring& v) { host_ = v; }
  std::int32_t Port() const { return port_; }
  void SetPort(std::int32_t v) { port_ = v; }
  // Seconds for one whole request: from the start of SendBody to the last
  // byte of its reply, every wait of both together.
  std::int32_t RequestTimeout() const { return request_timeout_; }
  void SetRequestTimeout(std::int32_t v) { request_timeout_ = v; }
  // Seconds for all of Connect: resolve, connect and the plug-in's session.
  std::int32_t ConnectTimeout() const { return connect_timeout_; }
  void SetConnectTimeout(std::int32_t v) { connect_timeout_ = v; }
  bool VerifyTransfer() const { return verify_transfer_; }
  void SetVerifyTransfer(bool v) { verify_transfer_ = v; }

  TransportPlugin* Plugin() const { return plugin_; }
  // Detaches the current plug-in first; refused while connected with a plug-in
  // ("Cannot detach from a connected transport").
  void SetPlugin(TransportPlugin* plugin);

  // Opens the connection unless one is open; runs the plug-in's session on it.
  void Connect();
  // Ends the session and closes the socket; ignores errors; never throws.
  void Disconnect() noexcept;
  bool Connected() const;

  // The time-outs handed to the socket by the last Connect, in milliseconds:
  // seconds * 1000 as a 32-bit signed product (it wraps); 0 or less: the
  // defaults of 30 s (request) and 60 s (connect) bound the waits instead.
  std::int32_t SocketReadTimeoutMs() const { return socket_read_timeout_ms_; }
  std::int32_t SocketConnectTimeoutMs() const { return socket_connect_timeout_ms_; }

  // One message each way: header, then body. Throws rtl::Exception.
  void SendBody(const std::vector<std::uint8_t>& body);
  // Refuses an announced size above `max_size` before allocating anything.
  // The body stays valid until the next ReceiveBody or Disconnect.
  std::span<const std::uint8_t> ReceiveBody(std::size_t max_size);

 protected:
  void Notification(rtl::Component* component, rtl::Operation operation) override;

 private:
  struct Connection;
  Connection& Live();  // throws "Not connected" unless a connection is open
  void Drop(const std::wstring& reason);
  void FillInbox(rtl::ByteStream& channel, std::size_t size);
  std::wstring host_ = L"127.0.0.1";
  std::int32_t port_ = 3000;
  std::int32_t request_timeout_ = 30;
  std::int32_t connect_timeout_ = 60;
  bool verify_transfer_ = false;
  TransportPlugin* plugin_ = nullptr;
  std::int32_t socket_read_timeout_ms_ = 0;
  std::int32_t socket_connect_timeout_ms_ = 0;
  std::unique_ptr<Connection> connection_;
  // Received bytes: the message returned last, then any that came after it.
  // One buffer for every reply, read in as large pieces as have arrived.
  std::vector<std::uint8_t> inbox_;
  std::size_t inbox_taken_ = 0;  // bytes of the message returned last
  std::size_t inbox_end_ = 0;
  std::wstring lost_reason_;  // why the last connection was dropped
};

}  // namespace mw
