// libFuzzer target: STATUS and GET replies as the file client judges them.
// Input: a mode byte, the file's size and the asked offset (int64 each), then a
// reply body.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/mw/codec.h"
#include "platform/mw/file_replies.h"
#include "platform/rtl/exception.h"
#include "tests/fuzz/fuzz_bytes.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Verdicts {
  bool Status = false;  // a STATUS reply was read
  bool Get = false;     // a GET reply was read
  bool Block = false;   // and its block accepted
  bool operator==(const Verdicts&) const = default;
};

// Raw figures rarely meet a block's own, so the fuzzer would seldom reach an
// accepted block; taken relative to the block, the checks' edges are a small
// step away.
struct Asked {
  // Bit 0: the size is the block's total plus Size; bit 1: the offset is where
  // the block's data begins plus Offset.
  std::uint8_t Mode = 0;
  std::int64_t Size = 0;
  std::int64_t Offset = 0;
};

std::int64_t Wrapping(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::optional<mw::Reply> Decode(const std::uint8_t* body, std::size_t size, bool in_place) {
  try {
    return in_place ? mw::DecodeReplyInPlace(body, size) : mw::DecodeReply(body, size);
  } catch (const rtl::Exception&) {
    return std::nullopt;
  }
}

Verdicts Judge(const mw::Reply& reply, const Asked& asked, const std::uint8_t* body,
               std::size_t body_size, bool in_place) {
  Verdicts verdicts;
  try {
    mw::ReadStatusReply(reply.result);
    verdicts.Status = true;
  } catch (const rtl::Exception&) {
  }
  mw::GetBlock block;
  try {
    block = mw::ReadGetReply(reply.result);
    verdicts.Get = true;
  } catch (const rtl::Exception&) {
    return verdicts;
  }
  // A viewed block must lie inside the message it came from.
  if (in_place && !block.Data.empty()) {
    Check(block.Data.data() >= body &&
          block.Data.size() <= body_size - static_cast<std::size_t>(block.Data.data() - body));
  }
  const auto length = static_cast<std::int64_t>(block.Data.size());
  const std::int64_t size = asked.Mode & 1 ? Wrapping(block.Total, asked.Size) : asked.Size;
  const std::int64_t offset =
      asked.Mode & 2 ? Wrapping(Wrapping(block.Reached, -length), asked.Offset) : asked.Offset;
  try {
    mw::CheckGetBlock(block, size, offset);
    verdicts.Block = true;
  } catch (const rtl::Exception&) {
    return verdicts;
  }
  // An accepted block continues at the offset and never passes the file's size.
  std::int64_t end = 0;
  Check(!__builtin_add_overflow(offset, length, &end));
  Check(offset >= 0 && end == block.Reached && block.Reached <= size && block.Total == size);
  Check(!block.Data.empty() || block.Reached == size);
  return verdicts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  Asked asked;
  asked.Mode = in.Take<std::uint8_t>();
  asked.Size = in.Take<std::int64_t>();
  asked.Offset = in.Take<std::int64_t>();
  const std::uint8_t* body = in.Rest();
  const std::size_t body_size = in.RestSize();
  // The client reads GET replies in place; copied or viewed, a reply is judged alike.
  const std::optional<mw::Reply> copied = Decode(body, body_size, false);
  const std::optional<mw::Reply> viewed = Decode(body, body_size, true);
  Check(copied.has_value() == viewed.has_value());
  if (!copied) return 0;
  Check(Judge(*copied, asked, body, body_size, false) ==
        Judge(*viewed, asked, body, body_size, true));
  return 0;
}
