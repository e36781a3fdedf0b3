// libFuzzer target: where listed entries land on the workstation.
// Input: UTF-8 text, fields split by NUL: entry, log name, computer name and,
// optionally, the program folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/text.h"
#include "updater/entry_rules.h"
#include "updater/name_parts.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool Has(std::wstring_view text, std::wstring_view part) {
  return text.find(part) != std::wstring_view::npos;
}

void CheckPlace(std::wstring_view entry, std::wstring_view folder, std::wstring_view log_name) {
  const EntryPlace place = PlaceEntry(entry, folder, log_name);
  const bool inside = IsInsideProgramFolder(entry);
  Check(inside == (place.Verdict != EntryVerdict::Outside));
  if (place.Verdict != EntryVerdict::Take) {
    Check(place.Local.empty() && place.DownloadHead.empty());
    Check(place.Verdict == EntryVerdict::Outside || !place.Reason.empty());
    return;
  }
  // A taken entry stays below the folder, one plain name per step.
  const std::wstring_view local = place.Local;
  Check(local.starts_with(folder));
  const std::wstring_view tail = local.substr(folder.size());
  Check(!tail.empty() && !Has(tail, L"/") && !Has(tail, L":") && !tail.ends_with(L'\\'));
  const std::wstring steps = L"\\" + std::wstring(tail) + L"\\";
  Check(!Has(steps, L"\\\\") && !Has(steps, L"\\.\\") && !Has(steps, L"\\..\\"));
  Check(AsciiUpper(tail.substr(0, tail.find(L'\\'))) != AsciiUpper(log_name));
  // Its download lands flat in the temporary folder, named after its last step.
  const std::wstring temp = std::wstring(folder) + std::wstring(kTempFolderName) + L"\\";
  const std::wstring_view head = place.DownloadHead;
  Check(head.starts_with(temp) && head.ends_with(L'~'));
  Check(head.substr(temp.size()) == std::wstring(tail.substr(tail.rfind(L'\\') + 1)) + L"~");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text =
      rtl::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::wstring_view> fields;
  for (std::size_t begin = 0;;) {
    const std::size_t end = text.find(L'\0', begin);
    fields.push_back(std::wstring_view(text).substr(begin, end - begin));
    if (end == std::wstring::npos) break;
    begin = end + 1;
  }
  fields.resize(4);
  const std::wstring_view entry = fields[0];
  const std::wstring_view log_name = fields[1];
  const std::wstring_view computer = fields[2];
  std::wstring folder = fields[3].empty() ? std::wstring(L"C:\\Tarvel\\") : std::wstring(fields[3]);
  if (!folder.ends_with(L'\\') && !folder.ends_with(L'/')) folder += L'\\';

  CheckPlace(entry, folder, log_name);

  // A name not ending in ".DEF" passes everywhere; one holding the mark passes here.
  const bool passes = PassesWorkstationRule(entry, computer);
  if (entry.size() < 4 || AsciiUpper(entry.substr(entry.size() - 4)) != L".DEF") Check(passes);
  const std::wstring marked = std::wstring(entry) + L"(" + std::wstring(computer) + L").def";
  Check(PassesWorkstationRule(marked, computer));
  return 0;
}
