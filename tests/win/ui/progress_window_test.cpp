// The progress window under a real display (Xvfb): layout, immediate
// repaints read back from the screen, the start pause, the progress bar.
#include <gtest/gtest.h>

#include <memory>

// commctrl.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include "platform/rtl/exception.h"
#include "platform/ui/application_win.h"
#include "platform/ui/label_win.h"
#include "platform/ui/progress_bar_win.h"
#include "support/frm_access.h"

namespace {

using A = TfrmTarvelVersAccess;

RECT ChildRect(HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Pixels of a client rectangle that differ from the button face, as painted on the screen.
int InkedPixels(HWND hwnd, const RECT& r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC screen = GetDC(hwnd);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const DWORD face_bgr = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
  int inked = 0;
  for (int i = 0; i < w * h; ++i)
    if ((static_cast<const DWORD*>(bits)[i] & 0xFFFFFF) != face_bgr) ++inked;
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(hwnd, screen);
  return inked;
}

// Counts the messages that reach a window of the test.
int g_dispatched = 0;
LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_APP) ++g_dispatched;
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND CreateCountingWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CountingWindow";
  RegisterClassW(&wc);  // fails harmlessly the second time
  return CreateWindowW(L"CountingWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                       nullptr);
}

// Counts what the progress bar control is told and how often it paints.
struct BarSpy {
  static inline WNDPROC original = nullptr;
  static inline int set_pos = 0, paints = 0;
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == PBM_SETPOS) ++set_pos;
    if (msg == WM_PAINT) ++paints;
    return CallWindowProcW(original, hwnd, msg, wparam, lparam);
  }
  explicit BarSpy(HWND bar) : bar(bar) {
    original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
    set_pos = paints = 0;
  }
  ~BarSpy() { SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original)); }
  HWND bar;
};

int ControlPos(const ui::ProgressBar& bar) {
  return static_cast<int>(SendMessageW(bar.Handle(), PBM_GETPOS, 0, 0));
}

double MillisecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, freq;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&freq);
  return (now.QuadPart - start.QuadPart) * 1000.0 / freq.QuadPart;
}

class ProgressWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { ui::App().Initialize(); }
  void SetUp() override {
    form = std::make_unique<TfrmTarvelVers>(&ui::App());
    form->Show();
    ui::App().ProcessMessages();
  }
  std::unique_ptr<TfrmTarvelVers> form;
};

TEST_F(ProgressWindow, StoredLayoutCentredOnTheScreen) {
  HWND hwnd = form->Handle();
  RECT client, window;
  GetClientRect(hwnd, &client);
  GetWindowRect(hwnd, &window);
  EXPECT_EQ(client.right, 398);
  EXPECT_EQ(client.bottom, 68);
  EXPECT_EQ(window.right - window.left, 398) << "no frame";
  EXPECT_EQ(window.left, (GetSystemMetrics(SM_CXSCREEN) - 398) / 2);
  EXPECT_EQ(window.top, (GetSystemMetrics(SM_CYSCREEN) - 68) / 2);
  EXPECT_TRUE(IsWindowVisible(hwnd));

  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU));
  EXPECT_EQ(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
  // Owned by the application window, which holds the only taskbar button.
  EXPECT_EQ(GetWindow(hwnd, GW_OWNER), ui::App().Handle());
  EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);

  wchar_t text[64];
  GetWindowTextW(hwnd, text, 64);
  EXPECT_STREQ(text, L"Контроль версий файлов");
  GetWindowTextW(ui::App().Handle(), text, 64);
  EXPECT_STREQ(text, L"win_ui") << "the file name up to its first point";

  const RECT label = form->lblProgress->BoundsRect();
  EXPECT_EQ(label.left, 7);
  EXPECT_EQ(label.top, 8);
  EXPECT_EQ(label.right, 7 + 383);
  EXPECT_EQ(label.bottom, 8 + 25);
  EXPECT_EQ(form->lblProgress->Caption(), L"Проверка версии");
  EXPECT_TRUE(form->lblProgress->Transparent());

  HWND bar = form->ProgressBar1->Handle();
  wchar_t cls[32];
  GetClassNameW(bar, cls, 32);
  EXPECT_STREQ(cls, PROGRESS_CLASSW);
  const RECT r = ChildRect(bar);
  EXPECT_EQ(r.left, 8);
  EXPECT_EQ(r.top, 42);
  EXPECT_EQ(r.right, 8 + 382);
  EXPECT_EQ(r.bottom, 42 + 17);
  PBRANGE range{};
  SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 100);
  EXPECT_EQ(form->ProgressBar1->Position(), 0);
}

TEST_F(ProgressWindow, ShowStatusPaintsAtOnceOnOneClippedLine) {
  HWND hwnd = form->Handle();
  const RECT label = form->lblProgress->BoundsRect();
  EXPECT_GT(InkedPixels(hwnd, label), 0) << "initial text painted";

  // No message is processed from here on: every change must be on the screen already.
  A::ShowStatus(*form, L"");
  EXPECT_EQ(InkedPixels(hwnd, label), 0) << "the background shows through";

  A::ShowStatus(*form, std::wstring(200, L'М'));
  EXPECT_EQ(form->lblProgress->Caption(), std::wstring(200, L'М'));
  EXPECT_GT(InkedPixels(hwnd, label), 0);
  EXPECT_EQ(InkedPixels(hwnd, RECT{label.right, label.top, 398, label.bottom}), 0)
      << "cut at the label's right edge";
  EXPECT_EQ(InkedPixels(hwnd, RECT{label.left, label.top + 17, label.right, 42}), 0)
      << "no second line";

  // The same text again: still repainted, over a scribbled rectangle.
  HDC dc = GetDC(hwnd);
  FillRect(dc, &label, GetSysColorBrush(COLOR_BTNFACE));
  ReleaseDC(hwnd, dc);
  A::ShowStatus(*form, std::wstring(200, L'М'));
  EXPECT_GT(InkedPixels(hwnd, label), 0);
}

TEST_F(ProgressWindow, ShowStatusLeavesTheQueueAlone) {
  HWND counter = CreateCountingWindow();
  ASSERT_TRUE(counter);
  const int dispatched = g_dispatched;
  PostMessageW(counter, WM_APP, 0, 0);
  PostMessageW(form->Handle(), WM_APP + 1, 0, 0);
  A::ShowStatus(*form, L"Z:\\folder\\file.bin");
  EXPECT_EQ(g_dispatched, dispatched) << "nothing dispatched";
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, counter, WM_APP, WM_APP, PM_REMOVE)) << "nothing removed";
  EXPECT_TRUE(PeekMessageW(&msg, form->Handle(), WM_APP + 1, WM_APP + 1, PM_REMOVE));
  DestroyWindow(counter);
}

TEST_F(ProgressWindow, StartPauseShowsItsTextAndCountsOnTheBar) {
  A::PauseOnStart(*form) = 2;
  A::StartPause(*form);
  EXPECT_EQ(form->lblProgress->Caption(), L"Ожидание загрузки системы 2 сек.");
  EXPECT_EQ(form->ProgressBar1->Max(), 2);
  EXPECT_EQ(form->ProgressBar1->Position(), 2);
}

TEST_F(ProgressWindow, NoStartPauseLeavesTheWindowAlone) {
  for (int pause : {0, -5}) {
    A::PauseOnStart(*form) = pause;
    A::StartPause(*form);
    EXPECT_EQ(form->lblProgress->Caption(), L"Проверка версии");
    EXPECT_EQ(form->ProgressBar1->Max(), 100);
    EXPECT_EQ(form->ProgressBar1->Position(), 0);
  }
}

TEST_F(ProgressWindow, BarRangeAndImmediateRefresh) {
  ui::ProgressBar& bar = *form->ProgressBar1;
  EXPECT_THROW(bar.SetMax(-1), rtl::Exception);
  bar.SetMax(10);
  EXPECT_THROW(bar.SetMin(11), rtl::Exception);
  EXPECT_EQ(bar.Max(), 10);
  bar.SetPosition(50);
  EXPECT_EQ(bar.Position(), 10) << "kept within the range";
  bar.SetPosition(-3);
  EXPECT_EQ(bar.Position(), 0);

  // Each state painted by Refresh alone, no message processed.
  HWND hwnd = form->Handle();
  bar.SetPosition(0);
  bar.Refresh();
  HDC dc = GetDC(hwnd);
  const COLORREF empty = GetPixel(dc, 300, 50);
  bar.SetPosition(10);
  bar.Refresh();
  const COLORREF full = GetPixel(dc, 300, 50);
  ReleaseDC(hwnd, dc);
  EXPECT_NE(empty, full);
}

struct MainForm : ui::Form {
  explicit MainForm(rtl::Component* owner) : ui::Form(owner) { SetClientSize(50, 20); }
};

TEST_F(ProgressWindow, FastStepsReachTheControlAFewTimesAFrameAndAlwaysAtTheEnds) {
  ui::ProgressBar& bar = *form->ProgressBar1;
  bar.SetMax(1000);
  ui::App().ProcessMessages();
  {
    BarSpy spy(bar.Handle());
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    // As the passes step: position, Refresh, then the queue.
    for (int i = 1; i <= 1000; ++i) {
      bar.SetPosition(i);
      ASSERT_EQ(bar.Position(), i);
      bar.Refresh();
      ui::App().ProcessMessages();
    }
    const double ms = MillisecondsSince(start);
    EXPECT_EQ(ControlPos(bar), 1000) << "the last step of a pass is shown";
    // One new position a frame (16 ms), the first one and the end at most besides.
    EXPECT_GE(spy.set_pos, 1);
    EXPECT_LE(spy.set_pos, ms / 16 + 3) << ms << " ms";
    EXPECT_LE(spy.paints, spy.set_pos + 2) << "a step held back is not painted later instead";
  }

  bar.SetPosition(0);
  EXPECT_EQ(ControlPos(bar), 0) << "a new pass starts at once";

  // A step held back goes to the control once a frame has passed.
  bar.SetPosition(1);
  bar.SetPosition(300);
  Sleep(20);
  bar.Refresh();
  EXPECT_EQ(ControlPos(bar), 300);

  // And at once before slow work.
  bar.SetPosition(301);
  bar.SetPosition(600);
  A::ShowStatus(*form, L"Z:\\folder\\file.bin");
  EXPECT_EQ(ControlPos(bar), 600);
  EXPECT_EQ(bar.Position(), 600);

  // A new range shows the position it leaves, however soon.
  bar.SetPosition(1);
  bar.SetPosition(2);
  bar.SetMax(10);
  EXPECT_EQ(ControlPos(bar), 2);
}

// Last in this program: the quit request leaves the application terminating.
TEST(Application, ProcessingNeverWaitsAndAQuitRequestStopsNothing) {
  HWND counter = CreateCountingWindow();
  ASSERT_TRUE(counter);

  ui::App().ProcessMessages();  // an empty queue: returns at once
  g_dispatched = 0;
  PostMessageW(counter, WM_APP, 0, 0);
  ui::App().ProcessMessages();
  EXPECT_EQ(g_dispatched, 1);

  MainForm* main = nullptr;
  ui::App().CreateForm(main);
  ASSERT_EQ(ui::App().MainForm(), main);
  main->Show();
  main->Close();
  EXPECT_TRUE(IsWindowVisible(main->Handle())) << "the main form is not hidden";
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));

  EXPECT_FALSE(ui::App().Terminated());
  ui::App().ProcessMessages();
  EXPECT_TRUE(ui::App().Terminated());

  // A quit request taken from the queue does not end the processing.
  PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
  PostMessageW(counter, WM_APP, 0, 0);
  ui::App().ProcessMessages();
  EXPECT_EQ(g_dispatched, 2);
  ui::App().Run();  // returns at once
  DestroyWindow(counter);
}

}  // namespace
