/*
 * Drives one run from start to finish: computer name, start pause, log, update pass, launch, exit
 * pause. Each stage after the start pause catches its own failures, so a failed update still leads
 * to the launch.
 */
#include <windows.h>

#include <exception>
#include <string>

#include "platform/rtl/exception.h"
#include "platform/rtl/module_path_win.h"
#include "platform/ui/application_win.h"
#include "platform/ui/progress_bar_win.h"
#include "updater/computer_name.h"
#include "updater/name_parts.h"
#include "updater/run_application.h"
#include "updater/run_log.h"
#include "updater/ufrmProgress.h"

bool TfrmTarvelVers::RunVers() {
  try {
    FComputerName = GetLocalComputerName();
  } catch (...) {
    FComputerName.clear();
  }

  // Unguarded: a failure here ends the run before any log or launch.
  StartPause();

  try {
    FRunLog = std::make_unique<RunLog>();
    AddLogLine(L"Подключение к серверу" + std::wstring(L": ") + FHost);
    const std::wstring exe = rtl::ModuleFileName();
    // Both paths must be set before UpdatePass, since placing listed entries reads them.
    FProgramFolder = ExtractFilePath(exe);
    FLogPath = ChangeFileExt(exe, L".log");
    try {
      // Caught separately from the outer block, so the reason reaches the log and the log is still
      // saved.
      UpdatePass();
    } catch (const std::exception& e) {
      AddLogLine(rtl::MessageText(e));
    }
    AddLogLine(L"Запуск приложения");
    try {
      FRunLog->SaveToFile(FLogPath);
    } catch (...) {
    }
  } catch (...) {
  }
  // From here on AddLogLine drops its text.
  FRunLog.reset();

  try {
    RunApplication(FRunFilename, FRUNPARAMETERS, FRunDirectory);
  } catch (...) {
  }

  try {
    // Already in milliseconds. The sign test matters: a negative value cast to DWORD would become
    // a very long sleep.
    if (FPAUSEONEXIT > 0) Sleep(static_cast<DWORD>(FPAUSEONEXIT));
  } catch (...) {
  }

  return true;
}

void TfrmTarvelVers::StartPause() {
  if (FPAUSEONSTART <= 0) return;
  ShowStatus(L"Ожидание загрузки системы " + std::to_wstring(FPAUSEONSTART) + L" сек.");
  ProgressBar1->SetMax(FPAUSEONSTART);
  ProgressBar1->SetMin(0);
  ProgressBar1->SetPosition(0);
  ui::App().ProcessMessages();
  // The bar's own position counts the seconds.
  while (ProgressBar1->Position() < FPAUSEONSTART) {
    // With a pause of 3 the position goes 1, 2, 3 with a second's sleep after each, so three
    // seconds pass.
    ProgressBar1->SetPosition(ProgressBar1->Position() + 1);
    ui::App().ProcessMessages();
    Sleep(1000);
  }
}

void TfrmTarvelVers::AddLogLine(const std::wstring& text) {
  if (FRunLog) FRunLog->Add(text);
}
