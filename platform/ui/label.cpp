/*
 * Draws text straight onto the parent form, with no window of its own. Changes only mark the
 * label's rectangle on the form as damaged; the form's WM_PAINT handling later calls Paint for it.
 * The label uses its parent even in its destructor, so the form must outlive it.
 */
#include "platform/ui/label.h"

#include "platform/rtl/win_error_win.h"
#include "platform/ui/form.h"

namespace ui {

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
  Invalidate();
  // UpdateWindow sends WM_PAINT directly, past the queue, and covers all pending damage of the
  // form.
  if (parent_->HandleAllocated()) UpdateWindow(parent_->Handle());
}

void Label::SetBounds(int left, int top, int width, int height) {
  // Damages the old rectangle, then the new one, or the text would stay behind where it was.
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
  // Otherwise the next label without a font would inherit this one.
  if (old) SelectObject(dc, old);
}

}  // namespace ui
