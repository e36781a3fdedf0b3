// The file pass: every listed file whose size or last-write time differs from
// the local copy is downloaded into TempVers and moved into place.
#include <windows.h>

#include <string>

#include "client/tvFileServiceClient.h"
#include "platform/mw/file_client.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/file_utils_win.h"
#include "platform/rtl/module_path_win.h"
#include "platform/rtl/system_time_win.h"
#include "platform/ui/application.h"
#include "platform/ui/progress_bar.h"
#include "updater/entry_rules.h"
#include "updater/name_parts.h"
#include "updater/ufrmProgress.h"

namespace {

// 1 January 1900: the last-write time of a missing local copy.
constexpr rtl::DateTime kNoLocalTime = 2;

std::wstring FileStampNow() { return rtl::FormatFileStamp(rtl::LocalNow()); }

bool IsUpToDate(const rtl::LocalFileInfo& local, const mw::FileStatus& remote) {
  // The service's time is compared to the millisecond, as local times are kept.
  return local.Size == static_cast<std::int64_t>(remote.Size) &&
         rtl::DateTimeToMilliseconds(local.LastWriteTime) ==
             rtl::DateTimeToMilliseconds(remote.ModifyTime);
}

}  // namespace

void TfrmTarvelVers::FilePass(TtvFileVersClient& client) {
  mw::FileClient& files = *client.FileClient();
  files.ListFiles(L"*.*", true, false);
  ProgressBar1->SetPosition(0);
  ProgressBar1->SetMax(static_cast<int>(files.Files.size()));
  ProgressBar1->Refresh();

  const std::wstring own_path = AsciiUpper(rtl::ModuleFileName());
  const std::wstring temp_folder = ProgramFolder() + L"TempVers";
  for (std::size_t i = 0; i < files.Files.size(); ++i) {
    ProgressBar1->SetPosition(ProgressBar1->Position() + 1);
    ProgressBar1->Refresh();
    ui::App().ProcessMessages();

    const std::wstring entry = files.Files[i];
    if (!IsInsideProgramFolder(entry)) continue;
    const std::wstring local = ProgramFolder() + entry;
    // The entry comes from the network: neither its local path nor its
    // download may resolve outside their folders.
    const std::wstring temp_head = temp_folder + L"\\" + ExtractFileName(entry) + L"~";
    if (!rtl::IsPathInsideFolder(local, ProgramFolder()) ||
        !rtl::IsPathInsideFolder(temp_head, temp_folder))
      continue;
    if (!PassesWorkstationRule(entry, FComputerName)) continue;

    const mw::FileStatus status = files.StatFile(entry);
    if (status.Size <= 0) continue;

    // A missing copy and one that cannot be opened (held by another process)
    // both count as size 0: the open alone tells both apart from a readable copy.
    const rtl::LocalFileInfo current =
        rtl::ReadLocalFileInfo(local).value_or(rtl::LocalFileInfo{0, kNoLocalTime});
    if (IsUpToDate(current, status)) continue;

    ShowStatus(local);
    AddLogLine(local);

    const std::wstring temp = temp_head + FileStampNow();
    files.GetFile(temp, entry);
    if (!rtl::FileExists(temp)) continue;

    std::wstring aside;
    const bool own = AsciiUpper(local) == own_path;
    if (rtl::FileExists(local)) {
      // The running updater keeps a backup beside itself; any other old copy
      // is set aside only until the new one is in place.
      aside = own ? ChangeFileExt(local, L"") + L"-" + FileStampNow() + ExtractFileExt(local)
                  : local + L"~" + FileStampNow() + L".old";
    }
    if (!rtl::MoveIntoPlace(temp, local, aside, own)) continue;

    rtl::SetFileTimeUtc(local, rtl::FileTimeKind::LastWrite, status.ModifyTime);
    rtl::SetFileTimeUtc(local, rtl::FileTimeKind::Creation, status.CreateTime);
    rtl::SetFileTimeUtc(local, rtl::FileTimeKind::LastAccess, status.AccessTime);
  }
}
