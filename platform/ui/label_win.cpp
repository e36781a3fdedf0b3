#include "platform/ui/label_win.h"

#include "platform/rtl/win_error_win.h"
#include "platform/ui/form_win.h"

namespace ui {
namespace {

// Wine keeps a window's paint off the screen until the thread next looks at
// its queue, which a download may put off for seconds. A look for a message
// nobody posts, removing nothing, puts it there and leaves the queue as it
// was (only a message sent from another thread could run meanwhile, as in
// any look); on Windows the paint is on its way already.
void FlushToScreen() {
  static const UINT never_sent = RegisterWindowMessageW(L"TvLabelScreenFlush");
  GdiFlush();
  if (!never_sent) return;
  MSG msg;
  PeekMessageW(&msg, nullptr, never_sent, never_sent, PM_NOREMOVE | PM_NOYIELD);
}

}  // namespace

Label::Label(Form* parent) : rtl::Component(parent), parent_(parent) { parent_->AddLabel(this); }

Label::~Label() {
  Invalidate();
  parent_->RemoveLabel(this);
}

void Label::Invalidate() const {
  if (parent_->HandleAllocated()) InvalidateRect(parent_->Handle(), &bounds_, TRUE);
}

void Label::SetCaption(const std::wstring& text) {
  if (text == caption_) return;
  caption_ = text;
  Invalidate();
}

void Label::Refresh() {
  if (!parent_->HandleAllocated()) return;
  HWND form = parent_->Handle();
  // The form paints its labels: damage and repaint just this rectangle.
  RedrawWindow(form, &bounds_, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_NOCHILDREN);
  FlushToScreen();
}

void Label::ShowCaption(const std::wstring& text) {
  caption_ = text;
  Refresh();
}

void Label::SetBounds(int left, int top, int width, int height) {
  Invalidate();
  bounds_ = RECT{left, top, left + width, top + height};
  Invalidate();
}

void Label::SetFont(const wchar_t* face, int height) {
  font_.Reset(CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, face));
  if (!font_) rtl::RaiseLastError(L"CreateFont");
  Invalidate();
}

void Label::Paint(HDC dc) const {
  HFONT font = font_ ? font_.Get() : parent_->Font();
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  if (!transparent_) FillRect(dc, &bounds_, GetSysColorBrush(COLOR_BTNFACE));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  RECT r = bounds_;
  // One line from the top left, cut at the right edge: no wrap, no ellipsis.
  DrawTextW(dc, caption_.c_str(), static_cast<int>(caption_.size()), &r,
            DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  if (old) SelectObject(dc, old);
}

}  // namespace ui
