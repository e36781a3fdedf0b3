/*
 * Measures elapsed time with the Windows performance counter: the tick difference is divided by
 * ticks per second.
 */
#include "bench/bench_clock_win.h"

#include <windows.h>

namespace bench {

long long Ticks() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double SecondsSince(long long start_ticks) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return double(Ticks() - start_ticks) / double(f.QuadPart);
}

}  // namespace bench
