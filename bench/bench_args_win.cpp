/*
 * Builds an ownerless client whose preset user name and port the command line may replace; a
 * repeated option keeps its last value.
 */
#include "bench/bench_args_win.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace bench {

std::unique_ptr<TtvFileVersClient> MakeClient(int argc, wchar_t** argv,
                                              std::vector<std::wstring>& rest) {
  auto client = std::make_unique<TtvFileVersClient>(nullptr);
  client->SetUsername(L"bench");
  client->SetPort(3034);
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == L"--host" && has_value) {
      client->SetHost(argv[++i]);
    } else if (a == L"--port" && has_value) {
      client->SetPort(_wtoi(argv[++i]));
    } else if (a == L"--user" && has_value) {
      client->SetUsername(argv[++i]);
    } else if (a == L"--tls" && has_value) {
      client->SetUseTLS(_wtoi(argv[++i]) != 0);
    } else if (a == L"--cafile" && has_value) {
      client->SetCAFile(argv[++i]);
    } else {
      // An option that comes last, with no value after it, lands here too: a lone `--port` counts
      // as a positional argument for the caller.
      rest.push_back(a);
    }
  }
  if (const wchar_t* pw = _wgetenv(L"TV_BENCH_PASSWORD")) client->SetPassword(pw);
  client->SetRequestTimeout(60);
  client->SetConnectTimeOut(10);
  return client;
}

}  // namespace bench
