#include "platform/ui/progress_bar_win.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/rtl/exception.h"
#include "platform/rtl/win_error_win.h"
#include "platform/ui/form_win.h"

namespace ui {
namespace {

[[noreturn]] void RaiseOutOfRange() { throw rtl::Exception(L"Progress bar property out of range"); }

long long Ticks() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// One frame of a 60 Hz screen in performance counter ticks.
long long FrameTicks() {
  static const long long ticks = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart * 16 / 1000;
  }();
  return ticks;
}

}  // namespace

ProgressBar::ProgressBar(Form* parent) : rtl::Component(parent), parent_(parent) {
  parent_->AddBar(this);
  if (parent_->HandleAllocated()) CreateHandle();
}

ProgressBar::~ProgressBar() {
  handle_.Reset();
  parent_->RemoveBar(this);
}

void ProgressBar::CreateHandle() {
  if (handle_) return;
  HWND hwnd =
      CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, bounds_.left, bounds_.top,
                      bounds_.right - bounds_.left, bounds_.bottom - bounds_.top, parent_->Handle(),
                      nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) rtl::RaiseLastError(L"CreateWindowEx(" PROGRESS_CLASSW L")");
  handle_.Reset(hwnd);
  MeasureClient();
  ApplyRange();
}

void ProgressBar::ApplyRange() {
  position_ = std::clamp(position_, min_, max_);
  if (!handle_) return;
  SendMessageW(Handle(), PBM_SETRANGE32, static_cast<WPARAM>(min_), max_);
  shown_fill_ = -1;  // the control's own position means another width now
  ShowPosition();
}

// The filled width in pixels that the current position stands for.
int ProgressBar::FillWidth() const {
  const long long range = static_cast<long long>(max_) - min_;
  if (range <= 0) return 0;
  return static_cast<int>((static_cast<long long>(position_) - min_) * client_width_ / range);
}

void ProgressBar::MeasureClient() {
  RECT client;
  GetClientRect(Handle(), &client);
  client_width_ = client.right;
  shown_fill_ = -1;
}

// Repainting the control costs milliseconds under some window systems and the
// file pass moves the bar once per entry: the control learns a new position
// only when its filled width changes, so steps that change no pixel cost
// nothing, and at most once a frame, since the control damages itself on
// every new position and the next message processing would paint it anyway.
// A step held back is shown by the next call after the frame. The ends of
// the range are never held back: a pass's start and its last step stay.
void ProgressBar::ShowPosition(bool now) {
  const int fill = FillWidth();
  if (fill == shown_fill_) return;
  const long long at = Ticks();
  const bool forced = now || shown_fill_ == -1 || position_ == min_ || position_ == max_;
  if (!forced && at - shown_at_ < FrameTicks()) return;
  SendMessageW(Handle(), PBM_SETPOS, static_cast<WPARAM>(position_), 0);
  shown_fill_ = fill;
  shown_at_ = at;
}

void ProgressBar::SetMin(int v) {
  if (v == min_) return;
  if (max_ < v) RaiseOutOfRange();
  min_ = v;
  ApplyRange();
}

void ProgressBar::SetMax(int v) {
  if (v == max_) return;
  if (v < min_) RaiseOutOfRange();
  max_ = v;
  ApplyRange();
}

int ProgressBar::Position() const { return position_; }

void ProgressBar::SetPosition(int v) {
  position_ = std::clamp(v, min_, max_);
  if (handle_) ShowPosition();
}

void ProgressBar::Refresh() {
  if (!handle_) return;
  ShowPosition();  // a step held back may be due by now
  // Nothing to paint when the control shows what it last painted. Asking the
  // window system for pending damage costs as much as the paint under Wine;
  // damage from other windows is painted by the message processing that
  // follows every step of the run.
  if (painted_fill_ == shown_fill_) return;
  // The control invalidated what its new position changes (some versions
  // paint it at once): painting that part is the whole repaint.
  UpdateWindow(Handle());
  painted_fill_ = shown_fill_;
}

void ProgressBar::RefreshLatest() {
  if (!handle_) return;
  ShowPosition(true);
  Refresh();
}

void ProgressBar::SetBounds(int left, int top, int width, int height) {
  bounds_ = RECT{left, top, left + width, top + height};
  if (!handle_) return;
  MoveWindow(Handle(), left, top, width, height, TRUE);
  MeasureClient();
  ShowPosition();
}

}  // namespace ui
