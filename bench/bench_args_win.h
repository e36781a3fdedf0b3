#pragma once
// Connection settings shared by the bench client programs.
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_clock_win.h"
#include "client/tvFileServiceClient.h"

namespace bench {

// Reads --host --port --user --tls --cafile from the command line and the
// password from TV_BENCH_PASSWORD (kept off the command line); leaves
// the other arguments, in order, in `rest`.
std::unique_ptr<TtvFileVersClient> MakeClient(int argc, wchar_t** argv,
                                              std::vector<std::wstring>& rest);

}  // namespace bench
