/*
 * Moves the settings between the window's fields and an .ini file beside the executable that
 * shares its name. Loading supplies a default for each missing key, and FormCreate saves right
 * after it, so those defaults then appear in the file for editing. Loading has to come first:
 * saving earlier would write the fields' initial zeros and empty texts.
 */
#include "platform/rtl/ini_file_win.h"
#include "platform/rtl/module_path_win.h"
#include "platform/rtl/time_limits.h"
#include "updater/name_parts.h"
#include "updater/ufrmProgress.h"

namespace {

const std::wstring kServer = L"SERVER";
const std::wstring kRun = L"RUN";

// Worked out anew each time: a renamed executable uses the file of its new name.
std::wstring SettingsPath(const std::wstring& exe) { return ChangeFileExt(exe, L".ini"); }

}  // namespace

void TfrmTarvelVers::LoadSettings() {
  const std::wstring exe = rtl::ModuleFileName();
  rtl::IniFile ini(SettingsPath(exe));
  FPort = ini.ReadInteger(kServer, L"PORT", 3034);
  FHost = ini.ReadString(kServer, L"HOST", L"127.0.0.1");
  FUseTLS = ini.ReadBool(kServer, L"UseTLS", true);
  FUserName = ini.ReadString(kServer, L"USERNAME", L"UserVersReaderName");
  // Read only: SaveSettings does not write the password back.
  FPassword = ini.ReadString(kServer, L"PASSWORD", TV_DEFAULT_PASSWORD);
  FRequestTimeout = ini.ReadInteger(kServer, L"RequestTimeout", 30);
  FConnectTimeOut = ini.ReadInteger(kServer, L"ConnectTimeOut", 60);
  FRunFilename = ini.ReadString(kRun, L"FILENAME", L"Tarvel.exe");
  FShowCmd = ini.ReadString(kRun, L"ShowCmd", L"SW_SHOWNORMAL");
  FRUNPARAMETERS = ini.ReadString(kRun, L"PARAMETERS", L"");
  // Defaults to the updater's own folder, without a trailing backslash unless it is a drive's
  // root.
  FRunDirectory = ini.ReadString(kRun, L"DIRECTORY", ExtractFileDir(exe));
  // Stays in seconds, the unit StartPause counts in.
  FPAUSEONSTART = ini.ReadInteger(kRun, L"PAUSEONSTART", 1);
  // Seconds in the file, milliseconds in the field, because Sleep takes it as it is.
  FPAUSEONEXIT = rtl::SecondsToMs(ini.ReadInteger(kRun, L"PAUSEONEXIT", 1));
  FCAFile = ini.ReadString(kServer, L"CAFile", L"");
}

void TfrmTarvelVers::SaveSettings() {
  // A refused write is silent: the run goes on with the values read.
  try {
    // Opened inside the try, so a failure here is swallowed like a failed write.
    rtl::IniFile ini(SettingsPath(rtl::ModuleFileName()));
    ini.WriteInteger(kServer, L"PORT", FPort);
    ini.WriteBool(kServer, L"UseTLS", FUseTLS);
    ini.WriteString(kServer, L"HOST", FHost);
    ini.WriteInteger(kServer, L"RequestTimeout", FRequestTimeout);
    ini.WriteInteger(kServer, L"ConnectTimeOut", FConnectTimeOut);
    ini.WriteString(kServer, L"USERNAME", FUserName);
    ini.WriteString(kRun, L"FILENAME", FRunFilename);
    ini.WriteString(kRun, L"PARAMETERS", FRUNPARAMETERS);
    ini.WriteString(kRun, L"DIRECTORY", FRunDirectory);
    ini.WriteString(kRun, L"ShowCmd", FShowCmd);
    // Back to seconds: 2 in the file is held as 2000 and written as 2. Without the division the
    // pause would grow a thousandfold with each start.
    ini.WriteInteger(kRun, L"PAUSEONEXIT", FPAUSEONEXIT / 1000);
    ini.WriteInteger(kRun, L"PAUSEONSTART", FPAUSEONSTART);
  } catch (...) {
  }
}
