#pragma once
#include <cstdint>

#include "platform/rtl/datetime.h"

namespace mw {

// What a status request reports for one server file; times are UTC.
struct FileStatus {
  rtl::DateTime CreateTime = 0;
  rtl::DateTime ModifyTime = 0;
  rtl::DateTime AccessTime = 0;
  std::int32_t Attribs = 0;
  std::int32_t Size = 0;
};

}  // namespace mw
