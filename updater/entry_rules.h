#pragma once
// Rules on the service's entries (portable, no Win32).
#include <string>
#include <string_view>

// The flat folder, in the program's folder, that downloads land in.
inline constexpr std::wstring_view kTempFolderName = L"TempVers";

// False for an entry that begins with a separator or a drive, or has a ".." step.
bool IsInsideProgramFolder(std::wstring_view entry);
// An entry ending in ".DEF" (a-z folded) is taken only when it holds
// "(" + computer name + ")"; other entries always pass.
bool PassesWorkstationRule(std::wstring_view entry, std::wstring_view computer_name);

enum class EntryVerdict {
  Take,
  Outside,  // fails IsInsideProgramFolder: skipped without a word
  Refused,  // a name Windows cannot store as given: skipped, with Reason logged
};

// Where a listed entry goes on this computer.
struct EntryPlace {
  EntryVerdict Verdict = EntryVerdict::Take;
  // The program folder and the entry's steps joined by '\' (either slash
  // separates steps in an entry).
  std::wstring Local;
  // The download's path up to its stamp: the temporary folder, '\', the last
  // step and "~".
  std::wstring DownloadHead;
  std::wstring Reason;
};
// `program_folder` ends with a separator; `log_name` is the run log's file name
// in it, which no entry may take.
EntryPlace PlaceEntry(std::wstring_view entry, std::wstring_view program_folder,
                      std::wstring_view log_name);
