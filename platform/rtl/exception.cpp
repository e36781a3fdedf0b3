/*
 * Stores a failure's text as wide and UTF-8 at construction, and reads wide text from any standard
 * exception.
 */
#include "platform/rtl/exception.h"

#include "platform/rtl/text.h"

namespace rtl {

Exception::Exception(std::wstring message)
    : message_(std::move(message)), utf8_(ToUtf8(message_)) {}

std::wstring MessageText(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return FromUtf8(e.what());
}

}  // namespace rtl
