#pragma once
// A borderless top-level window owned by the application window: paints its
// labels, owns its controls, centred on the screen when shown.
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/rtl/component.h"
#include "platform/rtl/handle_win.h"

namespace ui {

class Label;
class ProgressBar;

class Form : public rtl::Component {
 public:
  explicit Form(rtl::Component* owner);
  ~Form() override;

  // The creation handler: runs once the whole construction is complete.
  std::function<void(rtl::Component* sender)> OnCreate;

  const std::wstring& Caption() const { return caption_; }
  void SetCaption(const std::wstring& text);
  int ClientWidth() const { return client_width_; }
  int ClientHeight() const { return client_height_; }
  void SetClientSize(int width, int height);
  // The font of labels that have none of their own; height in pixels at 96 dpi.
  void SetFont(const wchar_t* face, int height);
  HFONT Font() const { return font_.Get(); }

  HWND Handle() const { return handle_.Get(); }
  bool HandleAllocated() const { return static_cast<bool>(handle_); }
  void HandleNeeded();
  bool Visible() const;
  // Shows the window centred on the screen and brings it to the front.
  void Show();
  // The main form asks the application to end and stays on the screen;
  // another form is hidden.
  void Close();

 private:
  friend class Application;
  friend class Label;
  friend class ProgressBar;

  void DoCreate();
  void AddLabel(Label* label) { labels_.push_back(label); }
  void RemoveLabel(Label* label);
  void AddBar(ProgressBar* bar) { bars_.push_back(bar); }
  void RemoveBar(ProgressBar* bar);
  void Paint();
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  rtl::WindowHandle handle_;
  rtl::FontHandle font_;
  std::wstring caption_;
  int client_width_ = 0, client_height_ = 0;
  std::vector<Label*> labels_;
  std::vector<ProgressBar*> bars_;
};

}  // namespace ui
