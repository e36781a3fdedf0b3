#pragma once
// A label without a window of its own: its form paints it.
#include <string>

#include <windows.h>

#include "platform/rtl/component.h"
#include "platform/rtl/handle_win.h"

namespace ui {

class Form;

class Label : public rtl::Component {
 public:
  explicit Label(Form* parent);
  ~Label() override;

  const std::wstring& Caption() const { return caption_; }
  void SetCaption(const std::wstring& text);  // invalidates; paints later
  // Paints the label now and puts it on the screen; takes no message from the queue.
  void Refresh();
  // Sets the caption and paints it as Refresh does, with one paint in all.
  void ShowCaption(const std::wstring& text);
  RECT BoundsRect() const { return bounds_; }
  void SetBounds(int left, int top, int width, int height);
  // Font height in pixels at 96 dpi, negative as a character height.
  void SetFont(const wchar_t* face, int height);
  void SetTransparent(bool v) { transparent_ = v; }
  bool Transparent() const { return transparent_; }

  void Paint(HDC dc) const;

 private:
  void Invalidate() const;

  Form* parent_;
  std::wstring caption_;
  RECT bounds_{};
  rtl::FontHandle font_;
  bool transparent_ = true;
};

}  // namespace ui
