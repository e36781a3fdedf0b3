#include "updater/entry_rules.h"
#include "updater/name_parts.h"

#include <gtest/gtest.h>

namespace {

struct EntryCase {
  const wchar_t* entry;
  bool inside;
};

TEST(EntryRules, InsideProgramFolder) {
  const EntryCase cases[] = {
      {L"", true},
      {L"a.txt", true},
      {L"sub\\dir\\a.txt", true},
      {L".\\a.txt", true},
      {L"sub\\.\\a", true},
      {L"..a\\b..", true},  // only a whole ".." step leads out
      {L"...", true},
      {L"sub\\", true},
      {L"\\a.txt", false},
      {L"/a.txt", false},
      {L"C:a.txt", false},
      {L"z:\\a.txt", false},
      {L"..", false},
      {L"..\\a.txt", false},
      {L"sub\\..\\..\\a.txt", false},
      {L"sub/../a.txt", false},
      {L"sub\\..", false},
      {L"sub\\../x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInsideProgramFolder(c.entry), c.inside) << c.entry;
}

struct WorkstationCase {
  const wchar_t* entry;
  const wchar_t* computer;
  bool passes;
};

TEST(EntryRules, WorkstationRule) {
  const WorkstationCase cases[] = {
      {L"cfg\\(PC01)\\a.def", L"PC01", true},
      {L"(PC01)\\a.def", L"PC01", true},
      {L"a(PC01).def", L"PC01", true},
      {L"cfg\\(PC02)\\a.def", L"PC01", false},
      {L"cfg\\(pc01)\\a.def", L"PC01", false},  // the name is matched case-sensitively
      {L"notes(PC02).txt", L"PC01", true},      // not a workstation file
      {L"a.DEF", L"PC01", false},
      {L"a.Def", L"PC01", false},
      {L".def", L"PC01", false},
      {L"x.dEf", L"PC01", false},
      {L"a.def.txt", L"PC01", true},
      {L"def", L"PC01", true},  // fewer than four characters never match
      {L"", L"PC01", true},
      {L"a.de\x0401", L"PC01", true},  // only a-z fold
      {L"a().def", L"", true},         // failed lookup: the empty pair matches
      {L"(PC01)a.def", L"", false},
      {L"a(PC01).def", L"PC0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PassesWorkstationRule(c.entry, c.computer), c.passes)
        << c.entry << " / " << c.computer;
}

struct PlaceCase {
  const wchar_t* entry;
  EntryVerdict verdict;
  const wchar_t* local;  // below the program folder, for entries taken
  const wchar_t* download_head;
};

TEST(EntryRules, PlaceEntry) {
  using V = EntryVerdict;
  const PlaceCase cases[] = {
      {L"a.txt", V::Take, L"a.txt", L"TempVers\\a.txt~"},
      {L"sub\\deep\\b.bin", V::Take, L"sub\\deep\\b.bin", L"TempVers\\b.bin~"},
      {L"sub/x.txt", V::Take, L"sub\\x.txt", L"TempVers\\x.txt~"},  // either slash separates
      {L"Данные\\отчёт.txt", V::Take, L"Данные\\отчёт.txt", L"TempVers\\отчёт.txt~"},
      {L"..a\\b..c", V::Take, L"..a\\b..c", L"TempVers\\b..c~"},
      {L".profile", V::Take, L".profile", L"TempVers\\.profile~"},
      {L"CONSOLE.txt", V::Take, L"CONSOLE.txt", L"TempVers\\CONSOLE.txt~"},
      {L"COM10", V::Take, L"COM10", L"TempVers\\COM10~"},
      {L"TarvelVers.log.txt", V::Take, L"TarvelVers.log.txt", L"TempVers\\TarvelVers.log.txt~"},
      {L"sub\\TarvelVers.log", V::Take, L"sub\\TarvelVers.log", L"TempVers\\TarvelVers.log~"},
      // The inside-the-folder test: skipped without a word.
      {L"..\\a.txt", V::Outside},
      {L"sub/../../a.txt", V::Outside},
      {L"\\a.txt", V::Outside},
      {L"/a.txt", V::Outside},
      {L"C:a.txt", V::Outside},
      // Names Windows would store otherwise or not at all: skipped with a reason.
      {L"ok2.txt:ads", V::Refused},
      {L"sub\\C:x", V::Refused},
      {L".\\a.txt", V::Refused},
      {L"sub\\.\\a", V::Refused},
      {L"sub\\", V::Refused},
      {L"sub\\\\a.txt", V::Refused},
      {L"", V::Refused},
      {L"a.txt.", V::Refused},
      {L"a.txt ", V::Refused},
      {L"dir.\\a.txt", V::Refused},
      {L"...", V::Refused},
      {L"NUL", V::Refused},
      {L"sub\\con.txt", V::Refused},
      {L"aux .log", V::Refused},
      {L"Com1", V::Refused},
      {L"LPT9.dat", V::Refused},
      {L"COM\u00B9", V::Refused},
      {L"CONOUT$", V::Refused},
      {L"a<b", V::Refused},
      {L"a>b", V::Refused},
      {L"say \"hi\".txt", V::Refused},
      {L"a|b", V::Refused},
      {L"a?.txt", V::Refused},
      {L"*.*", V::Refused},
      {L"tab\tname", V::Refused},
      {L"nl\x1F", V::Refused},
      // The run log's own place, as a file or as a folder.
      {L"TarvelVers.log", V::Refused},
      {L"tarvelvers.LOG\\x.txt", V::Refused},
  };
  const std::wstring folder = L"C:\\App\\";
  for (const auto& c : cases) {
    const EntryPlace place = PlaceEntry(c.entry, folder, L"TarvelVers.log");
    EXPECT_EQ(place.Verdict, c.verdict) << c.entry;
    if (c.verdict == V::Take) {
      EXPECT_EQ(place.Local, folder + c.local) << c.entry;
      EXPECT_EQ(place.DownloadHead, folder + c.download_head) << c.entry;
    } else {
      EXPECT_EQ(place.Local, L"") << c.entry;
    }
    EXPECT_EQ(place.Reason.empty(), c.verdict != V::Refused) << c.entry;
  }
}

struct NameCase {
  const wchar_t* path;
  const wchar_t* name;
  const wchar_t* ext;
};

TEST(EntryRules, NameParts) {
  const NameCase cases[] = {
      {L"a.txt", L"a.txt", L".txt"},
      {L"sub\\a.b.c", L"a.b.c", L".c"},
      {L"C:\\App\\Tarvel.exe", L"Tarvel.exe", L".exe"},
      {L"C:a.txt", L"a.txt", L".txt"},
      {L"sub\\README", L"README", L""},
      {L"sub.d\\README", L"README", L""},  // a point before a separator starts no extension
      {L"C.d:README", L"README", L""},
      {L".profile", L".profile", L".profile"},
      {L"sub\\.profile", L".profile", L".profile"},
      {L"a.", L"a.", L"."},
      {L"sub/a.txt", L"sub/a.txt", L".txt"},  // a forward slash does not end a folder here
      {L"sub\\", L"", L""},
      {L"", L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
  }
}

TEST(EntryRules, ChangeFileExt) {
  EXPECT_EQ(ChangeFileExt(L"C:\\App\\TarvelVers.exe", L".log"), L"C:\\App\\TarvelVers.log");
  EXPECT_EQ(ChangeFileExt(L"C:\\App\\TarvelVers", L".log"), L"C:\\App\\TarvelVers.log");
  EXPECT_EQ(ChangeFileExt(L"C:\\App.d\\Tool", L".log"), L"C:\\App.d\\Tool.log");
  EXPECT_EQ(ChangeFileExt(L"a.b.c", L""), L"a.b");
  EXPECT_EQ(ChangeFileExt(L".profile", L".x"), L".x");
}

TEST(EntryRules, AsciiUpperFoldsOnlyAtoZ) {
  EXPECT_EQ(AsciiUpper(L"c:\\App\\tarvelvers.EXE"), L"C:\\APP\\TARVELVERS.EXE");
  EXPECT_EQ(AsciiUpper(L"\x0444\x0430\x0439\x043B \x00E9"), L"\x0444\x0430\x0439\x043B \x00E9");
  EXPECT_EQ(AsciiUpper(L"az{`@[AZ"), L"AZ{`@[AZ");
}

}  // namespace
