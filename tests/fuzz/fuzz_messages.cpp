// libFuzzer target: whatever arrives from the network, as the client and the test service read it.
#include <cstddef>
#include <cstdint>

#include "platform/mw/codec.h"
#include "platform/mw/framing.h"
#include "platform/rtl/comma_text.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

namespace {

void Reply(const std::uint8_t* data, std::size_t size) {
  mw::Reply reply;
  try {
    reply = mw::DecodeReply(data, size);
  } catch (const rtl::Exception&) {
    return;
  }
  // What decodes must encode and decode again.
  const auto again = mw::EncodeReply(reply);
  mw::DecodeReply(again.data(), again.size());
  if (const auto* text = std::get_if<std::string>(&reply.result.v)) {
    rtl::SplitCommaText(rtl::FromUtf8(*text));
  }
}

void Request(const std::uint8_t* data, std::size_t size) {
  try {
    const mw::Request request = mw::DecodeRequest(data, size);
    const auto again = mw::EncodeRequest(request);
    mw::DecodeRequest(again.data(), again.size());
  } catch (const rtl::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reply(data, size);
  Request(data, size);
  if (size >= mw::kVerifiedHeaderLength) {
    try {
      const std::uint32_t body = mw::ReadVerifiedHeader(data);
      // An accepted header must announce what its own digits say.
      if (mw::ReadVerifiedHeader(mw::WriteVerifiedHeader(body).data()) != body) __builtin_trap();
    } catch (const rtl::Exception&) {
    }
    Reply(data + mw::kVerifiedHeaderLength, size - mw::kVerifiedHeaderLength);
  }
  return 0;
}
