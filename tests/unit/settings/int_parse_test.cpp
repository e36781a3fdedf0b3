/*
 * Checks how a stored setting text is read as a 32-bit integer, with a default for text that is
 * not a number. Each table entry runs as a test of its own, and a last test applies the same
 * reading to a yes-or-no setting.
 */
#include "platform/rtl/int_parse.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

namespace {

constexpr std::int32_t kDefault = 3034;

struct Case {
  const wchar_t* stored;
  std::int32_t held;
};

// Names the case by its stored text in test listings.
void PrintTo(const Case& c, std::ostream* os) {
  *os << '"';
  // Narrowing keeps the characters intact because the stored texts in both tables are plain ASCII.
  for (const wchar_t* p = c.stored; *p; ++p) *os << static_cast<char>(*p);
  *os << '"';
}

// Holds no state; it only carries the parameter.
class IniInteger : public testing::TestWithParam<Case> {};

TEST_P(IniInteger, ReadsAsTheSettingsFileDoes) {
  EXPECT_EQ(rtl::IniTextToInteger(GetParam().stored, kDefault), GetParam().held)
      << testing::PrintToString(std::wstring(GetParam().stored));
}

// Blanks may lead, then a sign, then a prefix, so -$10 is -16. Hexadecimal may fill all 32 bits
// and wrap to a negative, as $FFFFFFFF gives -1, while decimal past the signed range falls back to
// the default.
INSTANTIATE_TEST_SUITE_P(
    Numbers, IniInteger,
    testing::Values(Case{L"30", 30}, Case{L"-5", -5}, Case{L"+7", 7}, Case{L"  12", 12},
                    Case{L"007", 7}, Case{L"0", 0}, Case{L"00", 0}, Case{L"+0", 0}, Case{L"-0", 0},
                    // Hexadecimal prefixes.
                    Case{L"0xBDA", 3034}, Case{L"0XBDA", 3034}, Case{L"$BDA", 3034},
                    Case{L"xBDA", 3034}, Case{L"XBDA", 3034}, Case{L"$bda", 3034}, Case{L"$0", 0},
                    Case{L"0x0", 0}, Case{L"-$10", -16}, Case{L"-0x10", -16}, Case{L" 0x10", 16},
                    Case{L"$FFFFFFFF", -1}, Case{L"$80000000", INT_MIN},
                    Case{L"$7FFFFFFF", INT_MAX}, Case{L"$000000001", 1},
                    // 32-bit bounds.
                    Case{L"2147483647", INT_MAX}, Case{L"-2147483648", INT_MIN},
                    Case{L"2147483648", kDefault}, Case{L"-2147483649", kDefault},
                    Case{L"99999999999999999999", kDefault}, Case{L"$100000000", kDefault}));

// One wrong character spoils the whole text: a trailing blank, a leading tab, a sign after the
// prefix or a prefix without digits.
INSTANTIATE_TEST_SUITE_P(
    Unreadable, IniInteger,
    testing::Values(Case{L"", kDefault}, Case{L" ", kDefault}, Case{L"abc", kDefault},
                    Case{L"2.5", kDefault}, Case{L"30s", kDefault}, Case{L"1e3", kDefault},
                    Case{L"1 2", kDefault}, Case{L"12 ", kDefault}, Case{L"0x", kDefault},
                    Case{L"0X", kDefault}, Case{L"$", kDefault}, Case{L"x", kDefault},
                    Case{L"-", kDefault}, Case{L"+", kDefault}, Case{L"-$", kDefault},
                    Case{L"$-5", kDefault}, Case{L"0x$5", kDefault}, Case{L"--1", kDefault},
                    Case{L"$G", kDefault}, Case{L"yes", kDefault}, Case{L"\t1", kDefault}));

// UseTLS is read as an integer whose default is 1; true unless it reads as 0.
TEST(IniBoolean, FalseOnlyForTextsThatReadAsZero) {
  for (const wchar_t* zero : {L"0", L"00", L"+0", L"-0", L"$0", L"0x0"})
    EXPECT_EQ(rtl::IniTextToInteger(zero, 1), 0) << testing::PrintToString(std::wstring(zero));
  // Words such as false and off are no numbers, so they yield the default of 1 and count as true.
  for (const wchar_t* other : {L"1", L"2", L"-1", L"yes", L"true", L"false", L"no", L"off", L""})
    EXPECT_NE(rtl::IniTextToInteger(other, 1), 0) << testing::PrintToString(std::wstring(other));
}

}  // namespace
