#include "platform/rtl/time_limits.h"

namespace rtl {

std::int32_t SecondsToMs(std::int32_t seconds) {
  // Unsigned arithmetic wraps by definition; the conversion back keeps the low 32 bits.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds) * 1000u);
}

std::int32_t WaitLimitMs(std::int32_t ms, std::int32_t fallback_ms) {
  return ms > 0 ? ms : fallback_ms;
}

}  // namespace rtl
