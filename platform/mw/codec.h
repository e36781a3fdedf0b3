#pragma once
// Message bodies (MessagePack). The layout is documented in docs/protocol.md.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace mw {

// One value of a request argument or a reply result.
struct Value {
  using Array = std::vector<Value>;
  using Binary = std::vector<std::uint8_t>;
  // Bytes left where they are in a decoded message; valid while it is.
  using BinaryView = std::span<const std::uint8_t>;
  std::variant<std::monostate, bool, std::int64_t, double, std::string /* UTF-8 */, Binary, Array,
               BinaryView>
      v;

  Value() = default;
  Value(bool b) : v(b) {}
  Value(int i) : v(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v(i) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Binary b) : v(std::move(b)) {}
  Value(Array a) : v(std::move(a)) {}
  explicit Value(BinaryView b) : v(b) {}

  // Typed access; each throws rtl::Exception("Invalid data: ...") on a wrong type.
  bool AsBool() const;
  std::int64_t AsInt() const;
  double AsDouble() const;  // an integer is accepted too
  const std::string& AsString() const;
  BinaryView AsBinary() const;  // owned or viewed bytes alike
  const Array& AsArray() const;
};

struct Request {
  std::string service;
  std::string version;
  std::string name;  // "LIST", "STATUS", "GET", "RELEASE"
  Value::Array args;
  // Either the credentials or, once the service has issued one, its token.
  std::string username;
  std::string password;
  std::string token;
};

struct Reply {
  bool ok = true;
  Value result;
  std::string token;  // empty: none issued
  std::string error;  // when !ok
};

// Decoders throw rtl::Exception on anything malformed; they never read past
// `size` and cap every length by it.
std::vector<std::uint8_t> EncodeRequest(const Request& request);
Request DecodeRequest(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> EncodeReply(const Reply& reply);
// Appends the encoded reply to `out`, whose capacity a sender keeps from one
// reply to the next.
void AppendReply(const Reply& reply, std::vector<std::uint8_t>& out);
Reply DecodeReply(const std::uint8_t* data, std::size_t size);
// As DecodeReply, but binary values are views into `data` (no copy of a
// download block): they are valid only while `data` is.
Reply DecodeReplyInPlace(const std::uint8_t* data, std::size_t size);

}  // namespace mw
