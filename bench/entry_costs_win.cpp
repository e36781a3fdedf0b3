// What one listed entry costs the updater apart from its status request: the
// progress step with its repaint and message pump, the path checks and the
// local file probe, each timed over many rounds in a window like the
// updater's. Argument: a folder holding files f0.txt ... f<n-1>.txt.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

#include "bench/bench_clock_win.h"
#include "platform/rtl/file_utils_win.h"
#include "platform/ui/application_win.h"
#include "platform/ui/form_win.h"
#include "platform/ui/label_win.h"
#include "platform/ui/progress_bar_win.h"

namespace {

// Prints the mean cost of one round: 1000 rounds taking 0.5 s give 0.5 * 1e6 / 1000 = 500.0 us.
// The loop and the call through std::function are part of the figure.
void Time(const char* what, int rounds, const std::function<void(int)>& step) {
  const long long t0 = bench::Ticks();
  for (int i = 0; i < rounds; ++i) step(i);
  std::printf("%-44s %8.1f us\n", what, bench::SecondsSince(t0) * 1e6 / rounds);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_entry_costs <folder with f0.txt ...> [rounds]\n");
    return 2;
  }
  const std::wstring folder = std::wstring(argv[1]) + L"\\";
  const int rounds = argc > 2 ? _wtoi(argv[2]) : 1000;
  ui::App().Initialize();
  ui::Form* form = nullptr;
  ui::App().CreateForm(form);
  form->SetClientSize(398, 68);
  auto* label = new ui::Label(form);
  label->SetBounds(7, 8, 383, 25);
  label->SetFont(L"Tahoma", -13);
  auto* bar = new ui::ProgressBar(form);
  bar->SetBounds(8, 42, 382, 17);
  form->Show();
  // Handles the messages left by showing the window, so that this work is not charged to the first
  // row.
  ui::App().ProcessMessages();
  // The first two rows each advance the bar by `rounds`, so this maximum keeps it from filling up:
  // 1000 rounds move it 2000 steps of 4000.
  bar->SetMax(rounds * 4);

  // Round 7 gives <folder>\f7.txt. Each round names its own file, so the file rows need at least
  // as many files as rounds, and their figures include building the path.
  auto name = [&](int i) { return folder + L"f" + std::to_wstring(i) + L".txt"; };
  Time("progress step: Position+1, Refresh", rounds, [&](int) {
    bar->SetPosition(bar->Position() + 1);
    bar->Refresh();
  });
  Time("progress step with ProcessMessages", rounds, [&](int) {
    bar->SetPosition(bar->Position() + 1);
    bar->Refresh();
    ui::App().ProcessMessages();
  });
  // What a bar that repaints only when its filled width moves would cost.
  const RECT box = bar->BoundsRect();
  const int width = box.right - box.left;
  int drawn = -1;
  Time("progress step, repainting only on a new width", rounds, [&](int) {
    const int position = bar->Position() + 1;
    const int filled = static_cast<int>(static_cast<long long>(position) * width / bar->Max());
    if (filled != drawn) {
      bar->SetPosition(position);
      bar->Refresh();
      drawn = filled;
    }
    ui::App().ProcessMessages();
  });
  Time("ProcessMessages alone (queue empty)", rounds, [&](int) { ui::App().ProcessMessages(); });
  Time("status line: ShowCaption (one paint, flushed)", rounds,
       [&](int i) { label->ShowCaption(name(i)); });
  Time("IsPathInsideFolder x2", rounds, [&](int i) {
    rtl::IsPathInsideFolder(name(i), folder);
    rtl::IsPathInsideFolder(name(i), folder);
  });
  Time("FileExists", rounds, [&](int i) { rtl::FileExists(name(i)); });
  Time("ReadLocalFileInfo (open, size, time, close)", rounds,
       [&](int i) { rtl::ReadLocalFileInfo(name(i)); });
  Time("SetFileTimesUtc (3 path checks, one open, 3 sets, close)", rounds, [&](int i) {
    rtl::SetFileTimesUtc(name(i), {45000.5, 45000.5, 45000.5});
  });
  // FALSE lets the copy overwrite one left by an earlier run. This row is the baseline for the
  // next one.
  Time("CopyFileW alone", rounds,
       [&](int i) { CopyFileW(name(i).c_str(), (name(i) + L"~copy").c_str(), FALSE); });
  // Each round makes a fresh source file to hand over, so the replacement alone is roughly this
  // row less the one above: 420 us against 300 us would mean about 120 us.
  Time("CopyFileW + ReplaceWithDownload", rounds, [&](int i) {
    const std::wstring temp = name(i) + L"~new";
    CopyFileW(name(i).c_str(), temp.c_str(), FALSE);
    rtl::ReplaceWithDownload(temp, name(i));
  });
  form->Close();
  return 0;
}
