/*
 * Gives tests static functions that call the progress window's private methods and hand out its
 * fields by reference, so a test can set a value, run a step and look at the result. The update
 * pass needs an order: BeginRun first, since it creates the run log, then UpdatePass, then Log.
 */
#pragma once
// Reach into the progress window's private parts from Windows tests. One
// definition per test program: include it, do not redefine the struct.
#include <cstdint>
#include <memory>
#include <string>

#include "updater/run_log.h"
#include "updater/ufrmProgress.h"

struct TfrmTarvelVersAccess {
  static void LoadSettings(TfrmTarvelVers& f) { f.LoadSettings(); }
  static void SaveSettings(TfrmTarvelVers& f) { f.SaveSettings(); }
  static void ShowStatus(TfrmTarvelVers& f, const std::wstring& text) { f.ShowStatus(text); }
  static void StartPause(TfrmTarvelVers& f) { f.StartPause(); }
  // The update pass alone, with the run's working values set up as RunVers does.
  static void BeginRun(TfrmTarvelVers& f, const std::wstring& program_folder) {
    // Each call replaces the log, so a reference taken from Log earlier no longer holds.
    f.FRunLog = std::make_unique<RunLog>();
    f.FProgramFolder = program_folder;
    // Joined as it stands, so the folder must already end with a backslash.
    f.FLogPath = program_folder + L"TarvelVers.log";
  }
  static void UpdatePass(TfrmTarvelVers& f) { f.UpdatePass(); }
  // Needs a log to exist, as the pointer is dereferenced without a test.
  static const RunLog& Log(TfrmTarvelVers& f) { return *f.FRunLog; }

  // Assigning through this reference, or those below, changes the form's field directly.
  static std::int32_t& Port(TfrmTarvelVers& f) { return f.FPort; }
  static bool& UseTLS(TfrmTarvelVers& f) { return f.FUseTLS; }
  static std::int32_t& RequestTimeout(TfrmTarvelVers& f) { return f.FRequestTimeout; }
  static std::int32_t& ConnectTimeOut(TfrmTarvelVers& f) { return f.FConnectTimeOut; }
  static std::wstring& Host(TfrmTarvelVers& f) { return f.FHost; }
  static std::int32_t& PauseOnExit(TfrmTarvelVers& f) { return f.FPAUSEONEXIT; }
  static std::int32_t& PauseOnStart(TfrmTarvelVers& f) { return f.FPAUSEONSTART; }
  static std::wstring& RunFilename(TfrmTarvelVers& f) { return f.FRunFilename; }
  static std::wstring& UserName(TfrmTarvelVers& f) { return f.FUserName; }
  static std::wstring& Password(TfrmTarvelVers& f) { return f.FPassword; }
  static std::wstring& ShowCmd(TfrmTarvelVers& f) { return f.FShowCmd; }
  static std::wstring& RunParameters(TfrmTarvelVers& f) { return f.FRUNPARAMETERS; }
  static std::wstring& RunDirectory(TfrmTarvelVers& f) { return f.FRunDirectory; }
  static std::wstring& CAFile(TfrmTarvelVers& f) { return f.FCAFile; }
};
