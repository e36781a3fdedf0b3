// The program's main block: no arguments; exit code 0 once the run is over.
#include <windows.h>

#include <exception>
#include <string>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/ui/application_win.h"
#include "updater/ufrmProgress.h"

namespace {

// The error box for a failure that nothing caught; also when the
// application object itself could not be made.
void ReportUnhandled(const std::exception* e) noexcept {
  try {
    if (e) {
      ui::App().ShowException(*e);
      return;
    }
  } catch (...) {
  }
  try {
    const auto* own = dynamic_cast<const rtl::Exception*>(e);
    const std::wstring text = own ? own->Message()
                              : e ? rtl::FromUtf8(e->what())
                                  : std::wstring(L"Unknown failure");
    MessageBoxW(nullptr, text.c_str(), L"TarvelVers", MB_OK | MB_ICONERROR);
  } catch (...) {
  }
}

}  // namespace

int ProgramMain() {
  try {
    ui::App().Initialize();
    ui::App().CreateForm(frmTarvelVers);
    frmTarvelVers->Show();
    if (frmTarvelVers->RunVers()) frmTarvelVers->Close();
    ui::App().Run();
    return 0;
  } catch (const std::exception& e) {
    ReportUnhandled(&e);
  } catch (...) {
    ReportUnhandled(nullptr);
  }
  return 1;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return ProgramMain(); }
