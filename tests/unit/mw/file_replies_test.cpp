/*
 * Checks how status and download replies are turned from a generic Value into typed fields, and
 * which are refused. Status and Get build the reply arrays from their parts, so a case can spoil
 * one part and leave the others sound. A download block passes two stages: ReadGetReply judges its
 * shape, then CheckGetBlock compares its numbers with the file size and the offset.
 */
#include "platform/mw/file_replies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/exception.h"

namespace {

using mw::Value;

// Takes Values and not numbers, so a case can put a text or an oversized integer in any place.
Value Status(Value size, Value create, Value access, Value modify, Value attribs) {
  return Value(Value::Array{size, create, access, modify, attribs});
}

TEST(FileReplies, StatusReply) {
  const mw::FileStatus s = mw::ReadStatusReply(Status(1000, 45000.25, 45001, 45002.5, 32));
  EXPECT_EQ(s.Size, 1000);
  EXPECT_EQ(s.CreateTime, 45000.25);
  EXPECT_EQ(s.AccessTime, 45001.0);  // an integer is a day too
  EXPECT_EQ(s.ModifyTime, 45002.5);
  EXPECT_EQ(s.Attribs, 32);
  // Times are passed on as sent: the file pass judges them.
  EXPECT_TRUE(std::isnan(mw::ReadStatusReply(Status(1, 0, 0, std::nan(""), 0)).ModifyTime));

  // 1 << 31 is 2147483648, one above the int32 maximum, and the case after it is one below the
  // minimum, so both edges are covered.
  const Value bad[] = {
      Value(Value::Array{1, 0.0, 0.0, 0.0}),            // too short
      Status(std::int64_t{1} << 31, 0.0, 0.0, 0.0, 0),  // size past 32 bits
      Status(std::numeric_limits<std::int32_t>::min() - std::int64_t{1}, 0.0, 0.0, 0.0, 0),
      Status(1, "noon", 0.0, 0.0, 0),                   // a time that is text
      Status(1, 0.0, 0.0, 0.0, std::int64_t{1} << 40),  // attributes past 32 bits
      Value("not an array"),
  };
  for (const Value& v : bad) EXPECT_THROW(mw::ReadStatusReply(v), rtl::Exception);
}

// `length` is independent of `reached`, so a block can claim more or less than it carries.
Value Get(std::int64_t handle, std::int64_t reached, std::int64_t total, std::size_t length) {
  return Value(
      Value::Array{handle, reached, total, Value(Value::Binary(length, std::uint8_t{0xAB}))});
}

TEST(FileReplies, GetReplyIsReadThenCheckedAgainstTheStatusSize) {
  const mw::GetBlock block = mw::ReadGetReply(Get(7, 4, 10, 4));
  EXPECT_EQ(block.Handle, 7);
  EXPECT_EQ(block.Reached, 4);
  EXPECT_EQ(block.Total, 10);
  EXPECT_EQ(block.Data.size(), 4u);
  EXPECT_THROW(mw::ReadGetReply(Value(Value::Array{7, 4, 10})), rtl::Exception);
  EXPECT_THROW(mw::ReadGetReply(Value(Value::Array{7, 4, 10, "text"})), rtl::Exception);

  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // In a sound block, offset + data length = reached and total = size; the middle block has 4 + 4
  // = 8 of 10. Some bad cases keep that sum and break another rule: 4 + 10 = 14 runs past 10, and
  // 4 + 0 = 4 makes no progress. The negative total equals its size, so comparing the two is not
  // enough.
  const struct {
    const char* name;
    Value reply;
    std::int64_t size, offset;
    bool sound;
  } cases[] = {
      {"first block", Get(7, 4, 10, 4), 10, 0, true},
      {"middle block", Get(7, 8, 10, 4), 10, 4, true},
      {"last block", Get(7, 10, 10, 2), 10, 8, true},
      {"whole file", Get(7, 10, 10, 10), 10, 0, true},
      {"empty file", Get(7, 0, 0, 0), 0, 0, true},
      {"total below status", Get(7, 4, 4, 4), 10, 0, false},
      {"total above status", Get(7, 4, std::int64_t{1} << 40, 4), 10, 0, false},
      {"negative total", Get(7, 0, -1, 0), -1, 0, false},
      {"empty block before the end", Get(7, 4, 10, 0), 10, 4, false},
      {"offset backwards", Get(7, 2, 10, 4), 10, 4, false},
      {"reached does not match data", Get(7, 9, 10, 4), 10, 4, false},
      {"data past the size", Get(7, 14, 10, 10), 10, 4, false},
      {"reached near the limit", Get(7, kMax, 10, 4), 10, 4, false},
      {"offset past the size", Get(7, 12, 10, 0), 10, 12, false},
  };
  for (const auto& c : cases) {
    // Stays outside EXPECT_THROW: an exception from reading fails the test and cannot pass for a
    // refusal by the check.
    const mw::GetBlock b = mw::ReadGetReply(c.reply);
    if (c.sound) {
      EXPECT_NO_THROW(mw::CheckGetBlock(b, c.size, c.offset)) << c.name;
    } else {
      EXPECT_THROW(mw::CheckGetBlock(b, c.size, c.offset), rtl::Exception) << c.name;
    }
  }
}

}  // namespace
