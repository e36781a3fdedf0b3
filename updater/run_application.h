#pragma once
#include <string>

// Starts the application and waits until it is first idle for input; a failed
// start returns at once and reports nothing.
void RunApplication(const std::wstring& FileName, const std::wstring& Parameters,
                    const std::wstring& Directory);
