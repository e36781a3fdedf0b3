/*
 * Makes a popup window the first time one is needed and feeds its messages back to the C++ object.
 * Setters store their value and touch the window only if it exists, so a form can be set up before
 * HandleNeeded creates it. WindowProc finds the object through the window's user data, and
 * HandleMessage passes painting and closing on. Labels are drawn by the form itself, while
 * progress bars get child windows once the form has one.
 */
#include "platform/ui/form_win.h"

#include <algorithm>

#include "platform/rtl/exception.h"
#include "platform/rtl/win_error_win.h"
#include "platform/ui/application_win.h"
#include "platform/ui/label_win.h"
#include "platform/ui/progress_bar_win.h"

namespace ui {
namespace {

constexpr wchar_t kWindowClass[] = L"TvForm";
constexpr DWORD kStyle = WS_POPUP | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = 0;

// The static makes registration happen once; if it throws, the static stays unset and the next
// call tries again.
void RegisterFormClass(WNDPROC proc) {
  static const bool registered = [proc] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc)) rtl::RaiseLastError(L"RegisterClassEx");
    return true;
  }();
  (void)registered;
}

// With this frameless style 400 x 300 comes back unchanged; a frame would push left and top below
// zero, hence the subtractions.
SIZE WindowSizeFor(int client_width, int client_height) {
  RECT r{0, 0, client_width, client_height};
  AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

Form::Form(rtl::Component* owner) : rtl::Component(owner) {}

Form::~Form() {
  // Labels and bars reach back into this form while they go.
  DestroyComponents();
  // handle_ is declared before the lists and the caption, so left to itself it would be destroyed
  // after them; letting it go here keeps them alive meanwhile.
  handle_.Reset();
}

void Form::SetCaption(const std::wstring& text) {
  caption_ = text;
  if (handle_) SetWindowTextW(Handle(), caption_.c_str());
}

void Form::SetClientSize(int width, int height) {
  client_width_ = width;
  client_height_ = height;
  if (handle_) {
    const SIZE s = WindowSizeFor(width, height);
    SetWindowPos(Handle(), nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void Form::SetFont(const wchar_t* face, int height) {
  font_.Reset(CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, face));
  if (!font_) rtl::RaiseLastError(L"CreateFont");
}

void Form::HandleNeeded() {
  if (handle_) return;
  RegisterFormClass(WindowProc);
  const SIZE s = WindowSizeFor(client_width_, client_height_);
  HWND hwnd = CreateWindowExW(kExStyle, kWindowClass, caption_.c_str(), kStyle, 0, 0, s.cx, s.cy,
                              App().Handle(), nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd) rtl::RaiseLastError(L"CreateWindowEx");
  // Until this line Handle() is null, so WindowProc gives the creation messages the defaults. The
  // bars below need it set, as it is their parent window.
  handle_.Reset(hwnd);
  for (ProgressBar* bar : bars_) bar->CreateHandle();
}

bool Form::Visible() const { return handle_ && IsWindowVisible(Handle()); }

void Form::Show() {
  HandleNeeded();
  RECT r{};
  GetWindowRect(Handle(), &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  // A 400 pixel form on a 1920 pixel primary screen starts at (1920 - 400) / 2 = 760; one wider
  // than the screen gets a negative x.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  SetWindowPos(Handle(), HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
  App().FormShown();
  ShowWindow(Handle(), SW_SHOWNORMAL);
}

void Form::Close() {
  if (App().MainForm() == this) {
    App().Terminate();
  } else if (handle_) {
    ShowWindow(Handle(), SW_HIDE);
  }
}

void Form::DoCreate() {
  // A failing handler is reported and start-up goes on, as form creation does.
  try {
    if (OnCreate) OnCreate(this);
  } catch (const std::exception& e) {
    App().ShowException(e);
  }
}

void Form::RemoveLabel(Label* label) {
  labels_.erase(std::remove(labels_.begin(), labels_.end(), label), labels_.end());
}

void Form::RemoveBar(ProgressBar* bar) {
  bars_.erase(std::remove(bars_.begin(), bars_.end(), bar), bars_.end());
}

void Form::Paint() {
  PAINTSTRUCT ps;
  // BeginPaint also clears the update region; without it Windows would keep sending WM_PAINT.
  HDC dc = BeginPaint(Handle(), &ps);
  if (!dc) return;
  for (const Label* label : labels_) {
    // Right and bottom edges are exclusive: a label starting at x = 100 is skipped when the damage
    // ends at 100, and so is one with no area.
    RECT r = label->BoundsRect(), hit;
    if (IntersectRect(&hit, &r, &ps.rcPaint)) label->Paint(dc);
  }
  EndPaint(Handle(), &ps);
}

LRESULT Form::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PAINT:
      Paint();
      return 0;
    // The default handling would destroy the window that handle_ still holds.
    case WM_CLOSE:
      Close();
      return 0;
    default:
      return DefWindowProcW(Handle(), msg, wparam, lparam);
  }
}

LRESULT CALLBACK Form::WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages before WM_NCCREATE and after the handle is let go take the defaults.
  if (!form || form->Handle() != hwnd) return DefWindowProcW(hwnd, msg, wparam, lparam);
  return form->HandleMessage(msg, wparam, lparam);
}

}  // namespace ui
