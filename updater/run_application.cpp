#include "updater/run_application.h"

// Placeholder: the launch is being written.
void RunApplication(const std::wstring&, const std::wstring&, const std::wstring&) {}
