/*
 * Turns decoded STATUS and GET results into plain structs, reading the values by position once
 * their number has been checked. A GET block then needs a second step, CheckGetBlock, which
 * compares it with the size from STATUS and the offset asked for. GetFile runs that step before
 * writing anything, and turns a failure into its message text.
 */
#include "platform/mw/file_replies.h"

#include <limits>
#include <string>

#include "platform/rtl/exception.h"

namespace mw {
namespace {

[[noreturn]] void InvalidReply(const std::wstring& what) {
  throw rtl::Exception(L"Invalid data: " + what);
}

// Extra values are ignored. The returned reference points into `result`, which must outlive it.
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

}  // namespace

FileStatus ReadStatusReply(const Value& result) {
  const Value::Array& items = Items(result, 5, L"STATUS");
  FileStatus status;
  status.Size = Int32(items[0], L"file size");
  status.CreateTime = items[1].AsDouble();
  // The reply puts access before modify, while FileStatus declares them the other way round.
  status.AccessTime = items[2].AsDouble();
  status.ModifyTime = items[3].AsDouble();
  status.Attribs = Int32(items[4], L"attributes");
  return status;
}

GetBlock ReadGetReply(const Value& result) {
  const Value::Array& items = Items(result, 4, L"GET");
  GetBlock block;
  block.Handle = items[0].AsInt();
  block.Reached = items[1].AsInt();
  block.Total = items[2].AsInt();
  block.Data = items[3].AsBinary();
  return block;
}

void CheckGetBlock(const GetBlock& block, std::int64_t size, std::int64_t offset) {
  if (block.Total != size) {
    InvalidReply(L"GET reply announces " + std::to_wstring(block.Total) +
                 L" bytes, the file's status " + std::to_wstring(size));
  }
  // Compared without adding, so no value of the reply can overflow the test.
  const auto length = static_cast<std::int64_t>(block.Data.size());
  // The range tests on offset come first, so that size - offset cannot overflow. At offset 2000 of
  // 2500, a block of 500 passes with Reached 2500, and one of 501 fails.
  if (offset < 0 || offset > size || length > size - offset || block.Reached != offset + length) {
    InvalidReply(L"GET reply block does not follow offset " + std::to_wstring(offset));
  }
  // Accepting an empty block before the end would make GetFile ask for the same offset again and
  // again.
  if (length == 0 && block.Reached < size) InvalidReply(L"GET reply block is empty");
}

}  // namespace mw
