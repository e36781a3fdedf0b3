// Where a listed entry goes, for both passes, and the line for one skipped.
#include <optional>
#include <string>

#include "platform/rtl/file_utils_win.h"
#include "updater/entry_rules.h"
#include "updater/name_parts.h"
#include "updater/ufrmProgress.h"

namespace {

// The entry comes from the network: Windows' own reading of the paths is the
// second guard, so that nothing resolves outside its folder.
bool ResolvesInside(const EntryPlace& place, const std::wstring& program_folder, bool download) {
  return rtl::IsPathInsideFolder(place.Local, program_folder) &&
         (!download || rtl::IsPathInsideFolder(place.DownloadHead,
                                               program_folder + std::wstring(kTempFolderName)));
}

}  // namespace

std::optional<EntryPlace> TfrmTarvelVers::PlaceListed(const std::wstring& entry, ListedAs kind) {
  EntryPlace place = PlaceEntry(entry, ProgramFolder(), ExtractFileName(FLogPath));
  if (place.Verdict == EntryVerdict::Outside) return std::nullopt;
  if (kind == ListedAs::File && !PassesWorkstationRule(entry, FComputerName)) return std::nullopt;
  if (place.Verdict == EntryVerdict::Take &&
      !ResolvesInside(place, ProgramFolder(), kind == ListedAs::File)) {
    place.Verdict = EntryVerdict::Refused;
    place.Reason = L"путь выходит за папку программы";
  }
  if (place.Verdict == EntryVerdict::Refused) {
    LogSkipped(entry, place.Reason);
    return std::nullopt;
  }
  return place;
}

void TfrmTarvelVers::LogSkipped(const std::wstring& entry, const std::wstring& reason) {
  AddLogLine(L"Пропущено: " + entry + L" (" + reason + L")");
}
