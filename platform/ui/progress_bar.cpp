/*
 * Wraps the system progress control, keeping range, position and bounds in members so that they
 * can be set before the window exists. CreateHandle, run by the constructor or later by the form,
 * pushes them into the control. From then on setters update both, and Position reads from the
 * control.
 */
#include "platform/ui/progress_bar.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/rtl/exception.h"
#include "platform/rtl/win_error_win.h"
#include "platform/ui/form.h"

namespace ui {
namespace {

[[noreturn]] void RaiseOutOfRange() { throw rtl::Exception(L"Progress bar property out of range"); }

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
  // The range goes first: a new control spans 0 to 100 and would cut a position of 250 to 100.
  ApplyRange();
  SendMessageW(Handle(), PBM_SETPOS, static_cast<WPARAM>(position_), 0);
}

void ProgressBar::ApplyRange() {
  // Lowering the maximum to 50 pulls a position of 80 down to 50. The clamp needs min_ <= max_,
  // which SetMin and SetMax keep.
  position_ = std::clamp(position_, min_, max_);
  if (handle_) SendMessageW(Handle(), PBM_SETRANGE32, static_cast<WPARAM>(min_), max_);
}

void ProgressBar::SetMin(int v) {
  if (v == min_) return;
  // To move 0..100 to 200..300, call SetMax first; SetMin(200) would throw here and change
  // nothing.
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

int ProgressBar::Position() const {
  if (handle_) return static_cast<int>(SendMessageW(Handle(), PBM_GETPOS, 0, 0));
  return position_;
}

void ProgressBar::SetPosition(int v) {
  position_ = std::clamp(v, min_, max_);
  if (handle_) SendMessageW(Handle(), PBM_SETPOS, static_cast<WPARAM>(position_), 0);
}

void ProgressBar::Refresh() {
  if (!handle_) return;
  InvalidateRect(Handle(), nullptr, TRUE);
  UpdateWindow(Handle());
}

void ProgressBar::SetBounds(int left, int top, int width, int height) {
  bounds_ = RECT{left, top, left + width, top + height};
  if (handle_) MoveWindow(Handle(), left, top, width, height, TRUE);
}

}  // namespace ui
