#include "updater/ufrmProgress.h"

#include "platform/ui/label_win.h"
#include "platform/ui/progress_bar_win.h"
#include "updater/run_log.h"

TfrmTarvelVers* frmTarvelVers = nullptr;

TfrmTarvelVers::TfrmTarvelVers(rtl::Component* AOwner) : ui::Form(AOwner) {
  SetCaption(L"Контроль версий файлов");
  SetClientSize(398, 68);
  SetFont(L"Tahoma", -11);
  OnCreate = [this](rtl::Component* Sender) { FormCreate(Sender); };

  lblProgress = new ui::Label(this);
  lblProgress->SetBounds(7, 8, 383, 25);
  lblProgress->SetFont(L"Tahoma", -13);
  lblProgress->SetTransparent(true);
  lblProgress->SetCaption(L"Проверка версии");

  ProgressBar1 = new ui::ProgressBar(this);
  ProgressBar1->SetBounds(8, 42, 382, 17);
  ProgressBar1->SetMin(0);
  ProgressBar1->SetMax(100);
  ProgressBar1->SetPosition(0);
}

TfrmTarvelVers::~TfrmTarvelVers() = default;

void TfrmTarvelVers::FormCreate(rtl::Component* /*Sender*/) {
  LoadSettings();
  SaveSettings();
}

void TfrmTarvelVers::ShowStatus(const std::wstring& text) {
  // Slow work follows a new status (a download): the bar shows where the run
  // really is, then the label's paint puts both on the screen.
  ProgressBar1->RefreshLatest();
  lblProgress->ShowCaption(text);
}
