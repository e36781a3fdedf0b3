// The floor under an unchanged run: connect, one file listing, one status
// request per listed entry, disconnect; no window, no local file access.
#include <cstdio>
#include <vector>

#include "bench/bench_args_win.h"
#include "platform/mw/file_client.h"
#include "platform/rtl/exception.h"

int wmain(int argc, wchar_t** argv) {
  try {
    std::vector<std::wstring> rest;
    auto client = bench::MakeClient(argc, argv, rest);
    long long t0 = bench::Ticks();
    client->Connect();
    mw::FileClient* fc = client->FileClient();
    fc->ListFiles(L"*.*", true, false);
    double listed = bench::SecondsSince(t0);
    long long bytes = 0;
    for (const std::wstring& entry : fc->Files) bytes += fc->StatFile(entry).Size;
    client->Disconnect();
    std::printf("entries %zu bytes %lld list_s %.3f total_s %.3f\n", fc->Files.size(), bytes,
                listed, bench::SecondsSince(t0));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "status loop failed: %s\n", e.what());
    return 1;
  }
}
