#include "platform/rtl/exception.h"

#include "platform/rtl/text.h"

namespace rtl {

Exception::Exception(std::wstring message)
    : message_(std::move(message)), utf8_(ToUtf8(message_)) {}

}  // namespace rtl
