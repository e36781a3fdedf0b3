/*
 * Copies the system's time structure into the program's own date fields, leaving out the day of
 * the week.
 */
#include "platform/rtl/system_time_win.h"

namespace rtl {

DateTimeParts PartsFromSystemTime(const SYSTEMTIME& t) {
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

DateTimeParts LocalNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return PartsFromSystemTime(t);
}

}  // namespace rtl
