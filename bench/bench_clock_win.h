#pragma once
// Wall-clock timing for the bench programs.

namespace bench {

long long Ticks();
double SecondsSince(long long start_ticks);

}  // namespace bench
