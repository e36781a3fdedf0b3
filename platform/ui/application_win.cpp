/*
 * Runs the message loop of the program and owns the zero-sized window behind its taskbar button.
 * The single object is built on the first call of App, which registers the window class and
 * creates that window. Forms are then created through it, and the first becomes the main form,
 * which receives the close command of the taskbar button. A quit message may be taken by Run or by
 * ProcessMessages, and both record it in terminated_.
 */
#include "platform/ui/application_win.h"

#include <commctrl.h>

#include "platform/rtl/exception.h"
#include "platform/rtl/module_path_win.h"
#include "platform/rtl/text.h"
#include "platform/rtl/win_error_win.h"
#include "platform/ui/form_win.h"

namespace ui {
namespace {

constexpr wchar_t kWindowClass[] = L"TvApplication";

// A path ending in "\MyApp.v2.EXE" gives "Myapp": the folder goes, then everything from the first
// point, and the letters after the first become lower case.
std::wstring DefaultTitle() {
  std::wstring name = rtl::ModuleFileName();
  const auto slash = name.find_last_of(L"\\/:");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const auto point = name.find(L'.');
  if (point != std::wstring::npos) name.erase(point);
  if (name.size() > 1) CharLowerBuffW(name.data() + 1, static_cast<DWORD>(name.size() - 1));
  return name;
}

// Falls back to the system's standard icon when the executable has no MAINICON resource.
HICON MainIcon() {
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
  return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace

Application::Application() : rtl::Component(nullptr), title_(DefaultTitle()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = MainIcon();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    rtl::RaiseLastError(L"RegisterClassEx");
  // Zero-sized, in the middle of the screen: it exists for the taskbar button.
  const int x = GetSystemMetrics(SM_CXSCREEN) / 2, y = GetSystemMetrics(SM_CYSCREEN) / 2;
  handle_.Reset(
      CreateWindowExW(0, kWindowClass, title_.c_str(),
                      WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, x, y,
                      0, 0, nullptr, nullptr, wc.hInstance, nullptr));
  if (!handle_) rtl::RaiseLastError(L"CreateWindowEx");
}

Application::~Application() {
  // The forms' windows are owned by ours: they go first.
  DestroyComponents();
}

void Application::Initialize() {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
}

void Application::FormCreated(Form* form) {
  form->DoCreate();
  // Chosen only after DoCreate, so MainForm() is still null while the first form's DoCreate runs.
  if (!main_form_) {
    form->HandleNeeded();
    main_form_ = form;
  }
}

void Application::FormShown() {
  // Shown without activation, so the invisible window does not take the focus from the form.
  if (!IsWindowVisible(Handle())) ShowWindow(Handle(), SW_SHOWNOACTIVATE);
}

// Returns true for the quit message too, since it was taken from the queue; only an empty queue
// gives false.
bool Application::ProcessMessage(MSG& msg) {
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    terminated_ = true;
  } else {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void Application::ProcessMessages() {
  MSG msg;
  while (ProcessMessage(msg)) {
  }
}

void Application::Run() {
  MSG msg;
  // The flag is tested before waiting because a handler that calls ProcessMessages may already
  // have taken the quit message, and GetMessageW would then wait for one that never comes.
  while (!terminated_) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // 0 means the quit message, -1 an error; both end the loop.
    if (got == 0 || got == -1) {
      terminated_ = true;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The request goes to the queue of the calling thread, so call it on the thread that runs the
// loop. Terminated() turns true only when the message is taken.
void Application::Terminate() { PostQuitMessage(0); }

void Application::ShowException(const std::exception& e) {
  const auto* own = dynamic_cast<const rtl::Exception*>(&e);
  // rtl::Exception carries wide text; what() of any other exception is read as UTF-8.
  const std::wstring text = own ? own->Message() : rtl::FromUtf8(e.what());
  HWND owner = main_form_ && main_form_->HandleAllocated() ? main_form_->Handle() : Handle();
  MessageBoxW(owner, text.c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

LRESULT CALLBACK Application::WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Closing the taskbar button closes the main form, as a close key on it would.
  if (msg == WM_CLOSE) {
    // App() is called for WM_CLOSE only. CreateWindowExW already sends messages here while the
    // constructor is running inside App(), and entering it again then would be undefined
    // behaviour.
    Application& app = App();
    if (app.main_form_) app.main_form_->Close();
    // Returning here keeps DefWindowProcW from destroying the window, so the main form decides
    // whether to close.
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

Application& App() {
  static Application app;
  return app;
}

}  // namespace ui
