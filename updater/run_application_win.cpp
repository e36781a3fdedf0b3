/*
 * Starts a program with a normal window and the given folder, then blocks until it is ready for
 * input; the caller gets the process handle.
 */
#include "updater/run_application.h"

#include <windows.h>

#include <vector>

rtl::KernelHandle RunApplication(const std::wstring& FileName, const std::wstring& Parameters,
                                 const std::wstring& Directory) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line; empty texts, never null.
  std::vector<wchar_t> command_line(Parameters.begin(), Parameters.end());
  command_line.push_back(L'\0');
  if (!CreateProcessW(FileName.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      NORMAL_PRIORITY_CLASS, nullptr, Directory.c_str(), &si, &pi))
    return {};
  // Success yields two handles: the thread's ends with this function, the process's passes to the
  // caller.
  rtl::KernelHandle process(pi.hProcess);
  const rtl::KernelHandle thread(pi.hThread);
  // No time limit, though a program without a message queue does not hold this up.
  WaitForInputIdle(process.Get(), INFINITE);
  return process;
}
