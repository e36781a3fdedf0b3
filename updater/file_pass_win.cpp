// The file pass: every listed file whose size or last-write time differs from
// the local copy is downloaded into TempVers and put in place in one step.
#include <windows.h>

#include <optional>
#include <string>

#include "client/tvFileServiceClient.h"
#include "platform/mw/file_client.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/file_utils_win.h"
#include "platform/rtl/module_path_win.h"
#include "platform/rtl/system_time_win.h"
#include "platform/ui/application_win.h"
#include "platform/ui/progress_bar_win.h"
#include "updater/entry_rules.h"
#include "updater/file_rules.h"
#include "updater/name_parts.h"
#include "updater/ufrmProgress.h"

namespace {

std::wstring FileStampNow() { return rtl::FormatFileStamp(rtl::LocalNow()); }

}  // namespace

void TfrmTarvelVers::FilePass(TtvFileVersClient& client) {
  mw::FileClient& files = *client.FileClient();
  files.ListFiles(L"*.*", true, false);
  ProgressBar1->SetPosition(0);
  ProgressBar1->SetMax(static_cast<int>(files.Files.size()));
  ProgressBar1->Refresh();

  const std::wstring own_path = AsciiUpper(rtl::ModuleFileName());
  for (std::size_t i = 0; i < files.Files.size(); ++i) {
    ProgressBar1->SetPosition(ProgressBar1->Position() + 1);
    ProgressBar1->Refresh();
    ui::App().ProcessMessages();

    const std::wstring entry = files.Files[i];
    const std::optional<EntryPlace> place = PlaceListed(entry, ListedAs::File);
    if (!place) continue;
    const std::wstring& local = place->Local;

    const mw::FileStatus status = files.StatFile(entry);
    if (status.Size <= 0) continue;

    // A missing copy and one that cannot be opened (held by another process)
    // both count as size 0: the open alone tells both apart from a readable copy.
    const rtl::LocalFileInfo current =
        rtl::ReadLocalFileInfo(local).value_or(rtl::LocalFileInfo{0, kNoLocalTime});
    if (IsUpToDate(current.Size, current.LastWriteTime, status)) continue;
    if (!StatusTimesFit(status)) {
      LogSkipped(entry, L"время файла на сервере нельзя установить файлу");
      continue;
    }

    ShowStatus(local);
    AddLogLine(local);

    const std::wstring temp = place->DownloadHead + FileStampNow();
    std::wstring failure;
    if (!files.GetFile(temp, entry, status.Size, failure)) {
      AddLogLine(failure);
      continue;
    }
    try {
      if (AsciiUpper(local) == own_path) {
        rtl::ReplaceRunningFile(temp, local, BackupPath(local, FileStampNow()));
      } else {
        rtl::ReplaceWithDownload(temp, local);
      }
    } catch (const rtl::Exception& e) {
      AddLogLine(e.Message());
      // It would be fetched again at the next run anyway.
      DeleteFileW(temp.c_str());
      continue;
    }

    rtl::SetFileTimesUtc(local, {status.ModifyTime, status.CreateTime, status.AccessTime});
  }
}
