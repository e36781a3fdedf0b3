#pragma once
// What the file client takes from STATUS and GET replies, and how much of it
// it trusts (portable, no Win32).
#include <cstdint>

#include "platform/mw/codec.h"
#include "platform/mw/file_status.h"

namespace mw {

// STATUS: [size, create, access, modify, attribs]. Size and attributes must be
// 32-bit; the times are taken as sent, for the caller to judge. Throws
// rtl::Exception ("Invalid data: ...") on a malformed reply.
FileStatus ReadStatusReply(const Value& result);

// One GET reply: [handle, reached offset, total, data].
struct GetBlock {
  std::int64_t Handle = -1;
  std::int64_t Reached = 0;
  std::int64_t Total = 0;
  Value::BinaryView Data;
};
// Throws rtl::Exception on a malformed reply; the values are not yet checked.
GetBlock ReadGetReply(const Value& result);
// A block of a download of `size` bytes (what STATUS reported) asked for at
// `offset`: its total must be that size, and it must continue exactly at
// `offset`, carry data unless it ends the file, and never pass the size.
// Throws rtl::Exception ("Invalid data: ...") otherwise.
void CheckGetBlock(const GetBlock& block, std::int64_t size, std::int64_t offset);

}  // namespace mw
