#include "updater/ufrmProgress.h"

// Placeholder: the connection and directory mirror are being written.
void TfrmTarvelVers::UpdatePass() {}
void TfrmTarvelVers::FilePass(TtvFileVersClient&) {}
