#pragma once
#include <string>

#include "platform/rtl/handle_win.h"

// Starts the application and waits until it is first idle for input; a failed
// start returns at once and reports nothing. Hands out the started process
// (empty after a failed start); the updater drops it, tests wait on it.
rtl::KernelHandle RunApplication(const std::wstring& FileName, const std::wstring& Parameters,
                                 const std::wstring& Directory);
