// The floor under the updater's runs: only what the work cannot do without,
// through the same client, in a window like the updater's.
//   check <folder>   nothing changed: status, then the local copy opened
//                    unshared and its size and time read, per entry
//   fetch <folder>   every file: status, then the download straight to its
//                    final name (no temporary file, no move, no times)
//   connect <n>      n connects (TCP and TLS handshake), each timed alone
// Only ever pointed at the bench's own service, so entries are taken as listed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_args_win.h"
#include "platform/mw/file_client.h"
#include "platform/rtl/exception.h"
#include "platform/ui/application_win.h"
#include "platform/ui/form_win.h"
#include "platform/ui/label_win.h"
#include "platform/ui/progress_bar_win.h"

namespace {

std::wstring LocalPath(const std::wstring& folder, std::wstring entry) {
  for (wchar_t& c : entry)
    if (c == L'/') c = L'\\';
  return folder + L"\\" + entry;
}

void ShowWindowLikeUpdater() {
  ui::App().Initialize();
  ui::Form* form = nullptr;
  ui::App().CreateForm(form);
  form->SetClientSize(398, 68);
  form->SetFont(L"Tahoma", -11);
  auto* label = new ui::Label(form);
  label->SetBounds(7, 8, 383, 25);
  label->SetFont(L"Tahoma", -13);
  label->SetCaption(L"floor");
  auto* bar = new ui::ProgressBar(form);
  bar->SetBounds(8, 42, 382, 17);
  form->Show();
  ui::App().ProcessMessages();
}

// Size differs or the copy cannot be opened: what the updater would fetch.
bool LocalDiffers(const std::wstring& path, std::int32_t size) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  WIN32_FILE_ATTRIBUTE_DATA data;
  const BOOL got = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  CloseHandle(h);
  return !got || data.nFileSizeHigh != 0 || data.nFileSizeLow != static_cast<DWORD>(size);
}

int Connects(TtvFileVersClient& client, int n) {
  std::printf("connect_s");
  for (int i = 0; i < n; ++i) {
    const long long t0 = bench::Ticks();
    client.Connect();
    std::printf(" %.4f", bench::SecondsSince(t0));
    client.Disconnect();
  }
  std::printf("\n");
  return 0;
}

int Pass(TtvFileVersClient& client, const std::wstring& folder, bool fetch) {
  ShowWindowLikeUpdater();
  const long long t0 = bench::Ticks();
  client.Connect();
  mw::FileClient* fc = client.FileClient();
  fc->ListFiles(L"*.*", true, true);
  // The listing puts a folder before the folders inside it.
  if (fetch)
    for (const std::wstring& dir : fc->Files)
      CreateDirectoryW(LocalPath(folder, dir).c_str(), nullptr);
  ui::App().ProcessMessages();
  fc->ListFiles(L"*.*", true, false);
  long long bytes = 0;
  int files = 0, differ = 0, failed = 0;
  for (const std::wstring& entry : fc->Files) {
    const std::int32_t size = fc->StatFile(entry).Size;
    // The listing names the folders too; like the updater, an entry of no
    // size is passed over before the local copy is looked at.
    if (size > 0) {
      ++files;
      bytes += size;
      const std::wstring local = LocalPath(folder, entry);
      if (!fetch) {
        if (LocalDiffers(local, size)) ++differ;
      } else {
        std::wstring failure;
        if (!fc->GetFile(local, entry, size, failure) && failed++ == 0)
          std::fprintf(stderr, "get failed: %ls\n", failure.c_str());
      }
    }
    ui::App().ProcessMessages();
  }
  client.Disconnect();
  std::printf("entries %zu files %d bytes %lld differ %d failed %d total_s %.3f\n",
              fc->Files.size(), files, bytes, differ, failed, bench::SecondsSince(t0));
  ui::App().MainForm()->Close();
  return failed == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    std::vector<std::wstring> rest;
    auto client = bench::MakeClient(argc, argv, rest);
    if (rest.size() == 2 && rest[0] == L"connect") return Connects(*client, _wtoi(rest[1].c_str()));
    if (rest.size() == 2 && (rest[0] == L"check" || rest[0] == L"fetch"))
      return Pass(*client, rest[1], rest[0] == L"fetch");
    std::fprintf(stderr, "usage: bench_floor [options] check|fetch <folder> | connect <n>\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "floor failed: %s\n", e.what());
    return 1;
  }
}
