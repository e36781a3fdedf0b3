#pragma once
// Calendar fields of the platform's clock and file times.
#include <windows.h>

#include "platform/rtl/datetime.h"

namespace rtl {

DateTimeParts PartsFromSystemTime(const SYSTEMTIME& t);
// The computer's local date and time, to the millisecond.
DateTimeParts LocalNow();

}  // namespace rtl
