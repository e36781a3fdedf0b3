/*
 * Tests the message codec by encoding requests and replies, decoding them again and comparing the
 * parts. Keys reads the encoded bytes with msgpack alone, so the wire layout is checked apart from
 * the codec's own decoder. Packed and Concat put together malformed messages by hand, and the
 * decoders must refuse these with rtl::Exception.
 */
#include "platform/mw/codec.h"

#include <gtest/gtest.h>

#include <map>
#include <msgpack.hpp>

#include "platform/rtl/exception.h"

namespace mw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The top-level keys and value types of an encoded message, read with plain msgpack.
std::map<std::string, msgpack::type::object_type> Keys(const Bytes& bytes) {
  // `handle` owns the unpacked objects, so only copies of the names and types leave this function.
  // The bytes must hold a map, because via.map is read without looking at the type.
  const auto handle = msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::map<std::string, msgpack::type::object_type> keys;
  for (const auto& kv : handle.get().via.map) keys[kv.key.as<std::string>()] = kv.val.type;
  return keys;
}

// Packs with plain msgpack, so a test can write maps that a Reply cannot express, such as one with
// integer keys.
Bytes Packed(const auto& value) {
  msgpack::sbuffer buffer;
  msgpack::pack(buffer, value);
  return Bytes(buffer.data(), buffer.data() + buffer.size());
}

TEST(Codec, RequestWithCredentials) {
  Request r;
  r.service = "TARVEL_VERS";
  r.version = "1.0";
  r.name = "GET";
  r.args = {Value(-1), Value(0), Value("Папка\\файл.txt")};
  r.username = "user";
  r.password = "pa\"ss";
  const Bytes bytes = EncodeRequest(r);
  using T = msgpack::type::object_type;
  // The whole map is compared, so an extra key, such as one for the empty token, would fail as
  // well. The request's name travels under the key "request".
  EXPECT_EQ((std::map<std::string, T>{{"service", T::STR},
                                      {"version", T::STR},
                                      {"request", T::STR},
                                      {"args", T::ARRAY},
                                      {"user", T::STR},
                                      {"password", T::STR}}),
            Keys(bytes));
  const Request d = DecodeRequest(bytes.data(), bytes.size());
  EXPECT_EQ("TARVEL_VERS", d.service);
  EXPECT_EQ("1.0", d.version);
  EXPECT_EQ("GET", d.name);
  ASSERT_EQ(3u, d.args.size());
  EXPECT_EQ(-1, d.args[0].AsInt());
  EXPECT_EQ(0, d.args[1].AsInt());
  EXPECT_EQ("Папка\\файл.txt", d.args[2].AsString());
  EXPECT_EQ("user", d.username);
  EXPECT_EQ("pa\"ss", d.password);
  EXPECT_TRUE(d.token.empty());
}

// A token takes the place of the user name and password on the wire, even when all three are set.
TEST(Codec, RequestWithTokenCarriesNoCredentials) {
  Request r;
  r.service = "S";
  r.version = "1";
  r.name = "LIST";
  r.args = {Value("*.*"), Value(true), Value(false)};
  r.username = "user";
  r.password = "secret";
  r.token = "t-123";
  const Bytes bytes = EncodeRequest(r);
  const auto keys = Keys(bytes);
  EXPECT_EQ(1u, keys.count("token"));
  EXPECT_EQ(0u, keys.count("user"));
  EXPECT_EQ(0u, keys.count("password"));
  const Request d = DecodeRequest(bytes.data(), bytes.size());
  EXPECT_EQ("t-123", d.token);
  EXPECT_TRUE(d.password.empty());
  EXPECT_TRUE(d.args[1].AsBool());
}

TEST(Codec, ReplyRoundTrips) {
  Reply r;
  // One reply covers nil, Boolean, integer, float, text, binary and nested arrays. -5'000'000'000
  // does not fit in 32 bits, so an integer narrowed on the way would show.
  r.result =
      Value(Value::Array{Value(), Value(true), Value(std::int64_t{-5'000'000'000}),
                         Value(45356.123456789), Value("текст"), Value(Value::Binary{0, 1, 0xFF}),
                         Value(Value::Array{Value(1), Value(Value::Array{})})});
  r.token = "tok";
  const Bytes bytes = EncodeReply(r);
  const Reply d = DecodeReply(bytes.data(), bytes.size());
  ASSERT_TRUE(d.ok);
  EXPECT_EQ("tok", d.token);
  const auto& a = d.result.AsArray();
  ASSERT_EQ(7u, a.size());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a[0].v));
  EXPECT_TRUE(a[1].AsBool());
  EXPECT_EQ(-5'000'000'000, a[2].AsInt());
  EXPECT_EQ(45356.123456789, a[3].AsDouble());  // float64 keeps every bit
  EXPECT_EQ("текст", a[4].AsString());
  const Value::BinaryView block = a[5].AsBinary();
  EXPECT_EQ((Value::Binary{0, 1, 0xFF}), Value::Binary(block.begin(), block.end()));
  EXPECT_EQ(2u, a[6].AsArray().size());
  EXPECT_EQ(1.0, a[6].AsArray()[0].AsDouble());  // an integer reads as a float too

  // An empty token is left out of the map, not sent as an empty text.
  const Bytes no_token = EncodeReply(Reply{true, Value("x"), "", ""});
  EXPECT_EQ(0u, Keys(no_token).count("token"));
}

// A download block decoded in place is a view into the message; the plain
// decoder copies it, so its result outlives the message.
TEST(Codec, InPlaceDecodeViewsBlocksInTheMessage) {
  const Bytes bytes = EncodeReply(Reply{true, Value(Value::Binary{7, 8, 9}), "", ""});
  // Compares addresses and not contents, since a copy would hold equal bytes.
  const auto inside = [&](Value::BinaryView v) {
    return v.data() >= bytes.data() && v.data() + v.size() <= bytes.data() + bytes.size();
  };
  // The temporary Reply ends with this statement; the view stays usable because it points into
  // `bytes`.
  const Value::BinaryView viewed = DecodeReplyInPlace(bytes.data(), bytes.size()).result.AsBinary();
  EXPECT_TRUE(inside(viewed));
  EXPECT_EQ((Value::Binary{7, 8, 9}), Value::Binary(viewed.begin(), viewed.end()));
  const Reply copied = DecodeReply(bytes.data(), bytes.size());
  EXPECT_FALSE(inside(copied.result.AsBinary()));
}

// A whole-numbered float (a time at midnight, or one beyond every integer
// type) must stay float64 on the wire, not turn into an integer.
TEST(Codec, WholeNumberedFloatsStayFloats) {
  // 1.2694e19 lies above the int64 maximum of about 9.22e18, so it could not come back as an
  // int64. 45356.0 and -3.0 would fit one and lose their type unnoticed.
  for (const double d : {45356.0, 1.2694e19, -3.0}) {
    const Bytes bytes = EncodeReply(Reply{true, Value(d), "", ""});
    const Reply back = DecodeReply(bytes.data(), bytes.size());
    // The stored type is checked first because AsDouble accepts integers too, so an integer 45356
    // would still compare equal below.
    ASSERT_TRUE(std::holds_alternative<double>(back.result.v)) << d;
    EXPECT_EQ(d, back.result.AsDouble());
  }
}

TEST(Codec, ErrorReply) {
  // The fields are ok, result, token and error. A failed reply carries its text under the key
  // "error".
  const Bytes bytes = EncodeReply(Reply{false, Value(), "", "File not found"});
  EXPECT_EQ(1u, Keys(bytes).count("error"));
  const Reply d = DecodeReply(bytes.data(), bytes.size());
  EXPECT_FALSE(d.ok);
  EXPECT_EQ("File not found", d.error);
}

// The accessors do not convert between these types: the text "1" is no integer and 0 is no
// Boolean. Reading an integer as a float is allowed, as ReplyRoundTrips shows.
TEST(Codec, AccessorsRefuseWrongTypes) {
  const Value text("1");
  EXPECT_THROW(text.AsInt(), rtl::Exception);
  EXPECT_THROW(text.AsDouble(), rtl::Exception);
  EXPECT_THROW(Value(1).AsString(), rtl::Exception);
  EXPECT_THROW(Value(1.5).AsInt(), rtl::Exception);
  EXPECT_THROW(Value().AsArray(), rtl::Exception);
  EXPECT_THROW(Value(true).AsBinary(), rtl::Exception);
  EXPECT_THROW(Value(0).AsBool(), rtl::Exception);
  try {
    text.AsArray();
  } catch (const rtl::Exception& e) {
    // rfind with position 0 can match only at the very start, so this tests the prefix and leaves
    // the wording after it free.
    EXPECT_EQ(0u, e.Message().rfind(L"Invalid data: ", 0)) << e.what();
  }
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Codec, HostileInputIsRefused) {
  const Bytes good = EncodeReply(Reply{true, Value("x"), "", ""});
  Bytes deep(1000, 0x91);  // arrays of one array, a thousand deep
  deep.push_back(0xC0);
  // A leading 0x81 is a map of one entry and 0x82 one of two, so in those cases the fault lies in
  // a value. The "huge" cases announce a length with no data behind it: 0xDD with four 0xFF bytes
  // claims 4294967295 elements. The integer case is 0xFF00000000000000, which only an unsigned
  // 64-bit type can hold.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"truncated", Bytes(good.begin(), good.end() - 1)},
      {"trailing bytes", Concat({good, {0xC0}})},
      {"not a map", Packed(std::vector<int>{1, 2})},
      {"key not a text", Packed(std::map<int, int>{{1, 2}})},
      {"neither result nor error", Packed(std::map<std::string, int>{{"token", 1}})},
      {"error not a text", Packed(std::map<std::string, int>{{"error", 1}})},
      {"token not a text", Concat({{0x82}, Packed("result"), {0xC0}, Packed("token"), {0x01}})},
      {"map result", Concat({{0x81}, Packed("result"), {0x80}})},
      {"ext result", Concat({{0x81}, Packed("result"), {0xD4, 0x01, 0x00}})},
      {"integer beyond int64",
       Concat({{0x81}, Packed("result"), {0xCF, 0xFF, 0, 0, 0, 0, 0, 0, 0}})},
      {"huge array count", Concat({{0x81}, Packed("result"), {0xDD, 0xFF, 0xFF, 0xFF, 0xFF}})},
      {"huge map count", {0xDF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"huge text length", Concat({{0x81}, Packed("result"), {0xDB, 0xFF, 0xFF, 0xFF, 0xF0}})},
      {"huge binary length", Concat({{0x81}, Packed("result"), {0xC6, 0x7F, 0xFF, 0xFF, 0xFF}})},
      {"deep nesting", Concat({{0x81}, Packed("result"), deep})},
      {"reserved byte", {0xC1}},
  };
  for (const auto& [what, bytes] : cases) {
    // Only rtl::Exception is caught below, so a msgpack or allocation exception that escapes the
    // decoder fails the test.
    try {
      DecodeReply(bytes.data(), bytes.size());
      // Does not end the test, so the remaining cases still run and the label tells which one got
      // through.
      ADD_FAILURE() << what << ": accepted";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(0u, e.Message().rfind(L"Invalid data: ", 0)) << what << ": " << e.what();
    }
  }
}

TEST(Codec, RequestLackingPartsIsRefused) {
  // A map of `entries` entries whose first three are service, version and request.
  const auto with_names = [](std::uint8_t entries, const Bytes& rest) {
    // 0x80 | n is the msgpack header of a map with up to 15 entries: 4 gives 0x84. `entries` must
    // count the three names plus those in `rest`, or the message would be refused for its count
    // and not for the part under test.
    return Concat({{static_cast<std::uint8_t>(0x80 | entries)},
                   Packed("service"),
                   Packed("S"),
                   Packed("version"),
                   Packed("1"),
                   Packed("request"),
                   Packed("LIST"),
                   rest});
  };
  const Bytes no_args = with_names(3, {});
  const Bytes args_not_array = with_names(4, Concat({Packed("args"), Packed("x")}));
  // 0x90 is an empty array, so the arguments are sound; 0x01 is an integer where the user name
  // must be a text.
  const Bytes user_not_text =
      with_names(5, Concat({Packed("args"), {0x90}, Packed("user"), {0x01}}));
  for (const Bytes& bytes : {no_args, args_not_array, user_not_text}) {
    EXPECT_THROW(DecodeRequest(bytes.data(), bytes.size()), rtl::Exception);
  }
}

}  // namespace
}  // namespace mw
