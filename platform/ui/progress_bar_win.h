#pragma once
// The system's progress bar control (comctl32), a child window of its form.
#include <windows.h>

#include "platform/rtl/component.h"
#include "platform/rtl/handle_win.h"

namespace ui {

class Form;

class ProgressBar : public rtl::Component {
 public:
  explicit ProgressBar(Form* parent);
  ~ProgressBar() override;

  int Min() const { return min_; }
  void SetMin(int v);
  int Max() const { return max_; }
  void SetMax(int v);  // throws rtl::Exception when below Min
  int Position() const;
  void SetPosition(int v);  // kept within the range
  // Paints the bar now. The control learns a new position at most about 60
  // times a second, a step held back going with a later call; a step to
  // either end of the range, a new range and a new size reach it at once.
  void Refresh();
  // Refresh with the latest position, however soon after the last: for the
  // moment before slow work, when a step held back would stay on the screen.
  void RefreshLatest();

  void SetBounds(int left, int top, int width, int height);
  RECT BoundsRect() const { return bounds_; }
  HWND Handle() const { return handle_.Get(); }
  void CreateHandle();

 private:
  void ApplyRange();
  int FillWidth() const;
  void MeasureClient();
  void ShowPosition(bool now = false);

  Form* parent_;
  rtl::WindowHandle handle_;
  RECT bounds_{};
  int min_ = 0, max_ = 100, position_ = 0;
  int client_width_ = 0;
  int shown_fill_ = -1;     // filled width the control was last given
  long long shown_at_ = 0;  // performance counter then
  int painted_fill_ = -2;   // filled width at the last Refresh
};

}  // namespace ui
