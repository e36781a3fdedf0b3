#pragma once
// The application object: a hidden window that owns the taskbar button, the
// main form, the message loop.
#include <exception>
#include <string>

#include <windows.h>

#include "platform/rtl/component.h"
#include "platform/rtl/handle_win.h"

namespace ui {

class Form;

class Application : public rtl::Component {
 public:
  Application();
  ~Application() override;

  void Initialize();
  // Creates a form owned by the application; `ref` is set before the form's
  // construction begins. The first form created becomes MainForm.
  template <class F>
  void CreateForm(F*& ref) {
    ref = static_cast<F*>(::operator new(sizeof(F)));
    F* form = ref;
    try {
      new (form) F(this);
    } catch (...) {
      ::operator delete(form);
      ref = nullptr;
      throw;
    }
    FormCreated(form);
  }
  // Dispatches every waiting message, then returns; never waits.
  void ProcessMessages();
  // The message loop; returns once the quit request is taken.
  void Run();
  // Posts the quit request.
  void Terminate();
  bool Terminated() const { return terminated_; }

  Form* MainForm() const { return main_form_; }
  HWND Handle() const { return handle_.Get(); }
  // The executable's name up to its first point, lower case after the first letter.
  const std::wstring& Title() const { return title_; }
  // The standard report: an error box with the message, captioned with Title.
  void ShowException(const std::exception& e);

 private:
  friend class Form;
  void FormCreated(Form* form);
  bool ProcessMessage(MSG& msg);
  // Shows the zero-sized application window, whose taskbar button stands for the program.
  void FormShown();
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  rtl::WindowHandle handle_;
  Form* main_form_ = nullptr;
  bool terminated_ = false;
  std::wstring title_;
};

// The one application object of the process.
Application& App();

}  // namespace ui
