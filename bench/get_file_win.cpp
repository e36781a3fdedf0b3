// One download through the client alone: the updater's transfer without its
// window, listing or file moves. Arguments: <remote entry> <local path>.
#include <cstdio>
#include <vector>

#include "bench/bench_args_win.h"
#include "platform/mw/file_client.h"
#include "platform/rtl/exception.h"

int wmain(int argc, wchar_t** argv) {
  try {
    std::vector<std::wstring> rest;
    auto client = bench::MakeClient(argc, argv, rest);
    if (rest.size() != 2) {
      std::fprintf(stderr, "usage: bench_get_file [options] <remote> <local>\n");
      return 2;
    }
    long long t0 = bench::Ticks();
    client->Connect();
    double connected = bench::SecondsSince(t0);
    // The updater asks for the status before each download as well.
    const std::int32_t size = client->FileClient()->StatFile(rest[0]).Size;
    std::wstring failure;
    bool ok = client->FileClient()->GetFile(rest[1], rest[0], size, failure);
    double got = bench::SecondsSince(t0);
    if (!ok) std::fprintf(stderr, "get failed: %ls\n", failure.c_str());
    client->Disconnect();
    std::printf("ok %d connect_s %.3f get_s %.3f\n", ok ? 1 : 0, connected, got - connected);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "get failed: %s\n", e.what());
    return 1;
  }
}
