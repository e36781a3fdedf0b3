/*
 * Turns requests and replies into MessagePack maps with text keys, and back. Encoding runs through
 * a packer that appends to a byte vector, with PackValue recursing into arrays. Decoding runs
 * through ReadMessage, which unpacks the bytes, checks the outer shape and hands each entry to a
 * callback that fills the struct. The callbacks skip unknown keys, and a repeated key overwrites
 * the earlier value. Failed checks and msgpack's own errors both leave as an rtl::Exception that
 * starts with "Invalid data: ".
 */
#include "platform/mw/codec.h"

#include <cstring>
#include <limits>
#include <msgpack.hpp>
#include <string_view>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

namespace mw {
namespace {

// Deeper than any message this service exchanges; bounds the recursion below.
constexpr std::size_t kMaxDepth = 16;
// Room for a request or a short reply without regrowing.
constexpr std::size_t kTypicalMessage = 512;

// Being noreturn lets ToValue end in its default case without returning a value.
[[noreturn]] void InvalidData(std::string_view what) {
  throw rtl::Exception(L"Invalid data: " + rtl::FromUtf8(what));
}

// Appends to a byte vector: a sender that keeps the vector pays for its
// growth once, not on every message.
class VectorSink {
 public:
  // Keeps a reference, so the vector must outlive both the sink and the packer built on it.
  explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
  void write(const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

using Packer = msgpack::packer<VectorSink>;

void PackString(Packer& pk, std::string_view s) {
  pk.pack_str(static_cast<std::uint32_t>(s.size()));
  pk.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
}

// msgpack's pack_double writes an integral value as an integer, which a peer
// may read back as another type: a float stays float64 on the wire.
void PackFloat64(Packer& pk, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  char bytes[9];
  bytes[0] = static_cast<char>(0xCB);
  // MessagePack wants the most significant byte first, so i = 0 shifts by 56 and i = 7 by 0. For
  // 1.0, whose bits are 0x3FF0000000000000, the message gets CB 3F F0 and six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
  pk.pack_bin_body(bytes, sizeof bytes);  // appends the bytes as they stand
}

void PackValue(Packer& pk, const Value& value) {
  // An alternative added to Value without a branch here would still compile but write nothing,
  // leaving the enclosing map or array one element short.
  std::visit(
      [&pk](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          pk.pack_nil();
        } else if constexpr (std::is_same_v<T, bool>) {
          v ? pk.pack_true() : pk.pack_false();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          pk.pack_int64(v);
        } else if constexpr (std::is_same_v<T, double>) {
          PackFloat64(pk, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          PackString(pk, v);
        } else if constexpr (std::is_same_v<T, Value::Binary> ||
                             std::is_same_v<T, Value::BinaryView>) {
          // Owned and viewed bytes look the same on the wire; which of the two a receiver gets
          // depends on how it decodes.
          pk.pack_bin(static_cast<std::uint32_t>(v.size()));
          pk.pack_bin_body(reinterpret_cast<const char*>(v.data()),
                           static_cast<std::uint32_t>(v.size()));
        } else if constexpr (std::is_same_v<T, Value::Array>) {
          pk.pack_array(static_cast<std::uint32_t>(v.size()));
          for (const Value& item : v) PackValue(pk, item);
        }
      },
      value.v);
}

void PackEntry(Packer& pk, std::string_view key, std::string_view text) {
  PackString(pk, key);
  PackString(pk, text);
}

// The view points into memory that belongs to the message being read, so a callback must copy it
// if it is to last; assigning it to a std::string field does so.
std::string_view Text(const msgpack::object& o, std::string_view what) {
  if (o.type != msgpack::type::STR) InvalidData(std::string(what) + " is not a text");
  return {o.via.str.ptr, o.via.str.size};
}

enum class Binaries { Copy, View };

// Callers start at depth 1, as the value already sits inside the top-level map. Each array adds
// one, so depth 16 is still accepted and 17 throws.
Value ToValue(const msgpack::object& o, std::size_t depth, Binaries binaries) {
  if (depth > kMaxDepth) InvalidData("nested too deeply");
  switch (o.type) {
    case msgpack::type::NIL:
      return {};
    case msgpack::type::BOOLEAN:
      return Value(o.via.boolean);
    case msgpack::type::POSITIVE_INTEGER:
      // msgpack keeps non-negative integers as unsigned 64-bit: 2^63 - 1 passes, while 2^63 would
      // turn negative in the cast and is refused.
      if (o.via.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        InvalidData("integer out of range");
      }
      return Value(static_cast<std::int64_t>(o.via.u64));
    case msgpack::type::NEGATIVE_INTEGER:
      return Value(o.via.i64);
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      // msgpack widens a float32 while unpacking, so f64 holds the value for both types.
      return Value(o.via.f64);
    case msgpack::type::STR:
      return Value(std::string(o.via.str.ptr, o.via.str.size));
    case msgpack::type::BIN: {
      const auto* p = reinterpret_cast<const std::uint8_t*>(o.via.bin.ptr);
      // A view borrows the caller's buffer, which works because ReferenceInPlace keeps msgpack
      // from moving the block into its own memory.
      if (binaries == Binaries::View) return Value(Value::BinaryView(p, o.via.bin.size));
      return Value(Value::Binary(p, p + o.via.bin.size));
    }
    case msgpack::type::ARRAY: {
      Value::Array items;
      items.reserve(o.via.array.size);
      for (std::uint32_t i = 0; i < o.via.array.size; ++i) {
        items.push_back(ToValue(o.via.array.ptr[i], depth + 1, binaries));
      }
      return Value(std::move(items));
    }
    // Maps inside a value and extension types end up here; only the message itself may be a map.
    default:
      InvalidData("unsupported value type");
  }
}

// Texts and binary blocks stay where they are in the message (it outlives the
// unpacked object): a download block is then copied once, not twice.
bool ReferenceInPlace(msgpack::type::object_type, std::size_t, void*) { return true; }

// The top-level map of a message; every key must be a text.
template <typename OnEntry>
void ReadMessage(const std::uint8_t* data, std::size_t size, OnEntry on_entry) {
  try {
    // No element takes less than one byte, so the input's size bounds every
    // count and length before msgpack allocates for it.
    const msgpack::unpack_limit limit(size, size / 2, size, size, size, kMaxDepth);
    std::size_t offset = 0;
    const msgpack::object_handle handle = msgpack::unpack(reinterpret_cast<const char*>(data), size,
                                                          offset, ReferenceInPlace, nullptr, limit);
    // Unpacking stops after one complete object and leaves offset behind it, so a 12-byte input
    // whose map ends after 10 bytes is refused.
    if (offset != size) InvalidData("bytes after the message");
    const msgpack::object& root = handle.get();
    if (root.type != msgpack::type::MAP) InvalidData("message is not a map");
    for (std::uint32_t i = 0; i < root.via.map.size; ++i) {
      const msgpack::object_kv& kv = root.via.map.ptr[i];
      on_entry(Text(kv.key, "a key"), kv.val);
    }
  } catch (const rtl::Exception&) {
    // Already worded by InvalidData; passing it on keeps the prefix from being added a second
    // time.
    throw;
  } catch (const std::exception& e) {
    InvalidData(e.what());
  }
}

const char* TypeName(const Value& value) {
  // Indexed by the variant's position, so the order must follow the alternatives of Value::v.
  // Binary (5) and BinaryView (7) share one name.
  static constexpr const char* kNames[] = {"nothing", "a Boolean", "an integer", "a float",
                                           "a text",  "binary",    "an array",   "binary"};
  return kNames[value.v.index()];
}

// Uses get_if so that a mismatch gets this module's own wording: asking a text for an integer
// gives "Invalid data: expected an integer, got a text".
template <typename T>
const T& Get(const Value& value, std::string_view expected) {
  const T* p = std::get_if<T>(&value.v);
  if (!p) {
    InvalidData("expected " + std::string(expected) + ", got " + TypeName(value));
  }
  return *p;
}

}  // namespace

bool Value::AsBool() const { return Get<bool>(*this, "a Boolean"); }
std::int64_t Value::AsInt() const { return Get<std::int64_t>(*this, "an integer"); }
double Value::AsDouble() const {
  // Integers beyond 2^53 in size may be rounded by this conversion.
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return Get<double>(*this, "a float");
}
const std::string& Value::AsString() const { return Get<std::string>(*this, "a text"); }
Value::BinaryView Value::AsBinary() const {
  // The span covers this Value's own vector, so it is valid only while the Value lives and is left
  // unchanged.
  if (const auto* b = std::get_if<Binary>(&v)) return *b;
  return Get<BinaryView>(*this, "binary");
}
const Value::Array& Value::AsArray() const { return Get<Array>(*this, "an array"); }

std::vector<std::uint8_t> EncodeRequest(const Request& r) {
  std::vector<std::uint8_t> out;
  out.reserve(kTypicalMessage);
  VectorSink sink(out);
  Packer pk(sink);
  const bool with_token = !r.token.empty();
  // The count must match the entries packed below: four common ones, plus the token (5) or the
  // user and password (6). A mismatch would make the message unreadable.
  pk.pack_map(with_token ? 5 : 6);
  PackEntry(pk, "service", r.service);
  PackEntry(pk, "version", r.version);
  PackEntry(pk, "request", r.name);
  PackString(pk, "args");
  PackValue(pk, Value(r.args));
  if (with_token) {
    PackEntry(pk, "token", r.token);
  } else {
    PackEntry(pk, "user", r.username);
    PackEntry(pk, "password", r.password);
  }
  return out;
}

Request DecodeRequest(const std::uint8_t* data, std::size_t size) {
  Request r;
  // Presence is tracked apart from the content: an empty version text is accepted, a missing
  // version key is not. User, password and token may be absent without an error here.
  bool has_service = false, has_version = false, has_name = false, has_args = false;
  ReadMessage(data, size, [&](std::string_view key, const msgpack::object& val) {
    if (key == "service") {
      r.service = Text(val, "service");
      has_service = true;
    } else if (key == "version") {
      r.version = Text(val, "version");
      has_version = true;
    } else if (key == "request") {
      r.name = Text(val, "request");
      has_name = true;
    } else if (key == "args") {
      if (val.type != msgpack::type::ARRAY) InvalidData("args is not an array");
      // AsArray refers into a temporary that lives until the end of this statement, so the
      // assignment copies the items in time. Binaries::Copy makes the request independent of the
      // input buffer.
      r.args = ToValue(val, 1, Binaries::Copy).AsArray();
      has_args = true;
    } else if (key == "user") {
      r.username = Text(val, "user");
    } else if (key == "password") {
      r.password = Text(val, "password");
    } else if (key == "token") {
      r.token = Text(val, "token");
    }
  });
  if (!has_service || !has_version || !has_name || !has_args) {
    InvalidData("request lacks service, version, request or args");
  }
  return r;
}

// Writes behind whatever `out` already holds, so a sender that reuses the vector must clear it
// first. A failed reply carries only its error; result and token are left out.
void AppendReply(const Reply& r, std::vector<std::uint8_t>& out) {
  VectorSink sink(out);
  Packer pk(sink);
  if (!r.ok) {
    pk.pack_map(1);
    PackEntry(pk, "error", r.error);
  } else {
    pk.pack_map(r.token.empty() ? 1 : 2);
    PackString(pk, "result");
    PackValue(pk, r.result);
    if (!r.token.empty()) PackEntry(pk, "token", r.token);
  }
}

std::vector<std::uint8_t> EncodeReply(const Reply& r) {
  std::vector<std::uint8_t> out;
  out.reserve(kTypicalMessage);
  AppendReply(r, out);
  return out;
}

namespace {

Reply ReadReply(const std::uint8_t* data, std::size_t size, Binaries binaries) {
  Reply r;
  bool has_result = false, has_error = false;
  ReadMessage(data, size, [&](std::string_view key, const msgpack::object& val) {
    if (key == "result") {
      r.result = ToValue(val, 1, binaries);
      has_result = true;
    } else if (key == "error") {
      r.error = Text(val, "error");
      has_error = true;
    } else if (key == "token") {
      r.token = Text(val, "token");
    }
  });
  // An error wins wherever it stands in the map: a result beside it is dropped, while a token is
  // kept. With neither of the two, the reply is refused.
  if (has_error) {
    r.ok = false;
    r.result = {};
  } else if (!has_result) {
    InvalidData("reply holds neither result nor error");
  }
  return r;
}

}  // namespace

// The reply owns all its bytes, so the buffer may be reused at once.
Reply DecodeReply(const std::uint8_t* data, std::size_t size) {
  return ReadReply(data, size, Binaries::Copy);
}

// Texts are copied here too; only binary values, including those inside arrays, depend on the
// buffer.
Reply DecodeReplyInPlace(const std::uint8_t* data, std::size_t size) {
  return ReadReply(data, size, Binaries::View);
}

}  // namespace mw
