#include "updater/entry_rules.h"

#include <array>

#include "platform/rtl/path_rules.h"
#include "updater/name_parts.h"

namespace {

using rtl::IsAsciiLetter;
using rtl::IsPathSeparator;

// Calls `step` for each step between separators, empty ones included; stops
// at the first for which it gives false.
template <typename Step>
bool EachStep(std::wstring_view entry, Step step) {
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = begin;
    while (end < entry.size() && !IsPathSeparator(entry[end])) ++end;
    if (!step(entry.substr(begin, end - begin))) return false;
    if (end == entry.size()) return true;
    begin = end + 1;
  }
}

// Windows opens the device for these names whatever extension follows.
bool IsDeviceName(std::wstring_view step) {
  std::wstring_view base = step.substr(0, step.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  const std::wstring upper = AsciiUpper(base);
  static constexpr std::array<std::wstring_view, 6> kNames = {L"CON", L"PRN",    L"AUX",
                                                              L"NUL", L"CONIN$", L"CONOUT$"};
  for (const std::wstring_view name : kNames)
    if (upper == name) return true;
  if (upper.size() != 4 || (upper.substr(0, 3) != L"COM" && upper.substr(0, 3) != L"LPT"))
    return false;
  const wchar_t digit = upper[3];
  // Superscript one, two and three name ports too.
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
         digit == L'\u00B3';
}

// Why Windows would store `step` under another name or not at all; empty when
// it stores it as given.
const wchar_t* StepFault(std::wstring_view step) {
  if (step.empty()) return L"пустой шаг пути";
  if (step == L".") return L"шаг пути \".\"";
  for (const wchar_t c : step) {
    // A colon names a stream or a drive.
    if (c == L':') return L"двоеточие в имени";
    if (c < 32 || std::wstring_view(L"<>\"|?*").find(c) != std::wstring_view::npos)
      return L"недопустимый символ в имени";
  }
  if (step.back() == L'.' || step.back() == L' ') return L"имя оканчивается точкой или пробелом";
  if (IsDeviceName(step)) return L"имя устройства";
  return nullptr;
}

}  // namespace

bool IsInsideProgramFolder(std::wstring_view entry) {
  if (!entry.empty() && IsPathSeparator(entry[0])) return false;
  if (entry.size() >= 2 && IsAsciiLetter(entry[0]) && entry[1] == L':') return false;
  return EachStep(entry, [](std::wstring_view step) { return step != L".."; });
}

bool PassesWorkstationRule(std::wstring_view entry, std::wstring_view computer_name) {
  if (entry.size() < 4 || AsciiUpper(entry.substr(entry.size() - 4)) != L".DEF") return true;
  std::wstring mark;
  mark.reserve(computer_name.size() + 2);
  mark += L'(';
  mark += computer_name;
  mark += L')';
  return entry.find(mark) != std::wstring_view::npos;
}

EntryPlace PlaceEntry(std::wstring_view entry, std::wstring_view program_folder,
                      std::wstring_view log_name) {
  EntryPlace place;
  if (!IsInsideProgramFolder(entry)) {
    place.Verdict = EntryVerdict::Outside;
    return place;
  }
  const wchar_t* fault = nullptr;
  EachStep(entry, [&](std::wstring_view step) {
    fault = StepFault(step);
    return fault == nullptr;
  });
  const std::wstring_view first = entry.substr(0, entry.find_first_of(L"\\/"));
  const std::size_t last_separator = entry.find_last_of(L"\\/");
  const std::wstring_view last =
      last_separator == std::wstring_view::npos ? entry : entry.substr(last_separator + 1);
  // A folder of the log's name would leave the run no log at all.
  if (!fault && AsciiUpper(first) == AsciiUpper(log_name)) fault = L"имя журнала программы";
  if (fault) {
    place.Verdict = EntryVerdict::Refused;
    place.Reason = fault;
    return place;
  }
  place.Local.reserve(program_folder.size() + entry.size());
  place.Local = program_folder;
  for (const wchar_t c : entry) place.Local += IsPathSeparator(c) ? L'\\' : c;
  place.DownloadHead = std::wstring(program_folder) + std::wstring(kTempFolderName) + L"\\" +
                       std::wstring(last) + L"~";
  return place;
}
