// The update pass: connection, the mirror of the service's folder tree, the
// temporary folder, then the file pass and the disconnect.
#include <windows.h>
// needs the types that windows.h declares
#include <shlwapi.h>

#include <memory>

#include "client/tvFileServiceClient.h"
#include "platform/mw/file_client.h"
#include "platform/rtl/file_utils_win.h"
#include "platform/ui/application_win.h"
#include "platform/ui/progress_bar_win.h"
#include "updater/entry_rules.h"
#include "updater/ufrmProgress.h"

namespace {

std::wstring ResolveAgainst(const std::wstring& folder, const std::wstring& path) {
  if (path.empty() || !PathIsRelativeW(path.c_str())) return path;
  return folder + path;
}

}  // namespace

void TfrmTarvelVers::UpdatePass() {
  ShowStatus(L"Подключение к серверу");
  // Freed always, before a failure reaches the run's handler; freeing
  // closes a connection still open and leaves the window's component list.
  auto client = std::make_unique<TtvFileVersClient>(this);
  client->SetHost(FHost);
  client->SetPort(FPort);
  client->SetUsername(FUserName);
  client->SetPassword(FPassword);
  client->SetUseTLS(FUseTLS);
  client->SetRequestTimeout(FRequestTimeout);
  client->SetConnectTimeOut(FConnectTimeOut);
  client->SetCAFile(ResolveAgainst(ProgramFolder(), FCAFile));
  client->Connect();

  ShowStatus(L"Проверка структуры");
  AddLogLine(L"Проверка структуры");

  mw::FileClient& files = *client->FileClient();
  files.ListFiles(L"*.*", true, true);
  ProgressBar1->SetPosition(0);
  ProgressBar1->SetMax(static_cast<int>(files.Files.size()));
  ProgressBar1->Refresh();
  ui::App().ProcessMessages();
  for (std::size_t i = 0; i < files.Files.size(); ++i) {
    ProgressBar1->SetPosition(ProgressBar1->Position() + 1);
    ProgressBar1->Refresh();
    ui::App().ProcessMessages();
    if (const auto place = PlaceListed(files.Files[i], ListedAs::Folder))
      rtl::ForceDirectories(place->Local);
  }

  const std::wstring temp = ProgramFolder() + std::wstring(kTempFolderName);
  if (!rtl::DirectoryExists(temp)) rtl::ForceDirectories(temp);
  ShowStatus(L"Проверка файлов");
  AddLogLine(L"Проверка файлов");

  FilePass(*client);
  client->Disconnect();
  client.reset();
}
