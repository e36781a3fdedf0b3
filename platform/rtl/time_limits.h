#pragma once
// Time-outs as the settings give them (seconds) and as the waits take them
// (milliseconds), with the 32-bit arithmetic the settings file has always had.
#include <cstdint>

namespace rtl {

// seconds * 1000 as a 32-bit signed product: one that overflows wraps as it
// would in 32 bits (2147484 s gives -2147483296 ms), never undefined.
std::int32_t SecondsToMs(std::int32_t seconds);

// A wait without end would keep the workstation from its application when the
// service stalls: 0 or less (also a product that wrapped below 1) takes
// `fallback_ms` instead.
std::int32_t WaitLimitMs(std::int32_t ms, std::int32_t fallback_ms);

}  // namespace rtl
