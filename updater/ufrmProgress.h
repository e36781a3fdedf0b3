#pragma once
// The progress window: status line, progress bar, the settings it holds and the
// update run it drives.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/form_win.h"
#include "updater/entry_rules.h"

namespace ui {
class Label;
class ProgressBar;
}  // namespace ui
class RunLog;
class TtvFileVersClient;

class TfrmTarvelVers : public ui::Form {
 public:
  explicit TfrmTarvelVers(rtl::Component* AOwner);
  ~TfrmTarvelVers() override;

  ui::Label* lblProgress = nullptr;
  ui::ProgressBar* ProgressBar1 = nullptr;

  void FormCreate(rtl::Component* Sender);
  bool RunVers();

 private:
  friend struct TfrmTarvelVersAccess;  // tests

  std::int32_t FPort = 0;
  bool FUseTLS = false;
  std::int32_t FRequestTimeout = 0;
  std::int32_t FConnectTimeOut = 0;
  std::wstring FHost;
  std::int32_t FPAUSEONEXIT = 0;
  std::int32_t FPAUSEONSTART = 0;
  std::wstring FRunFilename;
  std::wstring FUserName;
  std::wstring FPassword;
  std::wstring FShowCmd;
  std::wstring FRUNPARAMETERS;
  std::wstring FRunDirectory;
  std::wstring FCAFile;  // [SERVER] CAFile: read, never written back

  void LoadSettings();
  void SaveSettings();
  void ShowStatus(const std::wstring& text);

  // Working values of one run (RunVers).
  std::unique_ptr<RunLog> FRunLog;
  std::wstring FProgramFolder;
  std::wstring FLogPath;
  std::wstring FComputerName;
  void AddLogLine(const std::wstring& text);
  const std::wstring& ProgramFolder() const { return FProgramFolder; }

  void StartPause();
  // The update pass: connection, directory mirror, file pass, disconnect.
  void UpdatePass();
  void FilePass(TtvFileVersClient& client);

  enum class ListedAs { Folder, File };
  // Where a listed entry goes, or nothing when it is skipped: silently when
  // it leads outside or is another computer's workstation file, with a log
  // line when its name cannot be stored as given.
  std::optional<EntryPlace> PlaceListed(const std::wstring& entry, ListedAs kind);
  void LogSkipped(const std::wstring& entry, const std::wstring& reason);
};

// The one window object; set by the application before its construction.
extern TfrmTarvelVers* frmTarvelVers;
