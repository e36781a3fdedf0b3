/*
 * Checks that a list of strings survives being joined into one comma-separated line and split
 * again. Splitting accepts more than joining writes, such as blanks as separators or an
 * unterminated quote, so each direction has its own cases besides the round trip.
 */
#include "platform/rtl/comma_text.h"

#include <gtest/gtest.h>

namespace rtl {
namespace {

using List = std::vector<std::wstring>;

TEST(CommaText, Split) {
  // Outside quotes, blanks and control characters separate entries just as a comma does, but only
  // a comma can create an empty entry: "a," gives two entries and "a, " gives one.
  struct Case {
    std::wstring text;
    List entries;
  } cases[] = {
      {L"", {}},
      {L"   ", {}},
      {L"a,b", {L"a", L"b"}},
      {L"a b", {L"a", L"b"}},
      {L"  a , b  ", {L"a", L"b"}},
      {L"a\tb\r\nc\x01"
       L"d",
       {L"a", L"b", L"c", L"d"}},
      {L"a,,b", {L"a", L"", L"b"}},
      {L",a", {L"", L"a"}},
      {L"a,", {L"a", L""}},
      {L"a, ", {L"a"}},
      {L",", {L"", L""}},
      {L"\"\"", {L""}},
      {L"\"a b\",c", {L"a b", L"c"}},
      {L"\" a,b \"", {L" a,b "}},
      {L"\"a\"\"b\"", {L"a\"b"}},
      {L"a\"b", {L"a\"b"}},
      {L"\"a\"b", {L"a", L"b"}},
      {L"\"unterminated x", {L"unterminated x"}},
      {L"Папка\\Отчёт.doc,\"Мои файлы\"", {L"Папка\\Отчёт.doc", L"Мои файлы"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.entries, SplitCommaText(c.text)) << testing::PrintToString(c.text);
  }
}

TEST(CommaText, JoinQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(L"", JoinCommaText({}));
  EXPECT_EQ(L"a,b\\c.txt", JoinCommaText({L"a", L"b\\c.txt"}));
  // A blank, an empty entry and an inner quote each call for quoting, and the inner quote is
  // doubled.
  EXPECT_EQ(L"\"a b\",\"\",\"x\"\"y\"", JoinCommaText({L"a b", L"", L"x\"y"}));
}

TEST(CommaText, AwkwardNamesRoundTrip) {
  // An empty list and a list of one empty entry must stay distinct, so an empty entry cannot be
  // written as nothing.
  const List lists[] = {
      {},
      {L""},
      {L"", L""},
      {L"a", L"", L""},
      {L" lead", L"trail ", L"  ", L"in side"},
      {L"a,b", L",", L"\"", L"\"\"", L"q\"uote", L"\"start", L"end\""},
      {L"tab\there", L"line\r\nbreak", L"\x01"},
      {L"Отчёт 2024.xls", L"Папка\\Подпапка\\файл (ПК-01).DEF", L"ё,Ё"},
      {L"dir\\sub dir\\file name.txt", L"plain\\path.exe"},
  };
  for (const List& list : lists) {
    const std::wstring text = JoinCommaText(list);
    EXPECT_EQ(list, SplitCommaText(text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace rtl
