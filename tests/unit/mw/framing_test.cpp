/*
 * Pins down the two length headers: the 21-byte text form with a check value and the plain
 * four-byte form. WithCheck computes the check apart from the code under test, so an altered
 * header can still carry a matching check and be judged by its other characters. Patched changes
 * one byte and leaves the check as it was.
 */
#include "platform/mw/framing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/rtl/exception.h"

namespace mw {
namespace {

using Header = std::array<std::uint8_t, kVerifiedHeaderLength>;

// `text` must have exactly kVerifiedHeaderLength characters, as the copy takes its length from the
// text.
Header FromText(const std::string& text) {
  Header h{};
  EXPECT_EQ(kVerifiedHeaderLength, text.size());
  std::copy(text.begin(), text.end(), h.begin());
  return h;
}

// A verified header around any 16 leading characters, with its check value
// written in the given case.
Header WithCheck(const std::string& first16, bool lower_case = false) {
  unsigned check = 0;
  // The check is the XOR of the 16 characters. For size 0 the two M, the two blanks and the eight
  // zeros cancel out, leaving 0x4B ^ 0x42 ^ 0x57 ^ 0x58 = 0x06.
  for (const char c : first16) check ^= static_cast<std::uint8_t>(c);
  // Room for two digits and the terminating zero; the check cannot pass 0xFF because only bytes
  // are combined.
  char digits[3];
  std::snprintf(digits, sizeof digits, lower_case ? "%02x" : "%02X", check);
  return FromText(first16 + "X" + digits + "\n\r");
}

TEST(Framing, VerifiedHeaderBytes) {
  const Header want = {0x4B, 0x42, 0x4D, 0x4D, 0x57, 0x20, 0x58, 0x30, 0x30, 0x30, 0x30,
                       0x30, 0x31, 0x41, 0x34, 0x20, 0x58, 0x37, 0x32, 0x0A, 0x0D};
  EXPECT_EQ(want, WriteVerifiedHeader(420));
  EXPECT_EQ(FromText("KBMMW X00000000 X06\n\r"), WriteVerifiedHeader(0));
  EXPECT_EQ(WithCheck("KBMMW XFFFFFFFF "), WriteVerifiedHeader(0xFFFFFFFF));
}

TEST(Framing, SizeHeaderBytes) {
  using Size = std::array<std::uint8_t, kSizeHeaderLength>;
  // Least significant byte first: 420 is 0x01A4, so A4 comes before 01.
  EXPECT_EQ((Size{0xA4, 0x01, 0x00, 0x00}), WriteSizeHeader(420));
  EXPECT_EQ((Size{0x78, 0x56, 0x34, 0x12}), WriteSizeHeader(0x12345678));
  // The sizes around 0x80000000 would expose a length handled as a signed number.
  for (const std::uint32_t size : {0u, 1u, 420u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(size, ReadSizeHeader(WriteSizeHeader(size).data()));
    EXPECT_EQ(size, ReadVerifiedHeader(WriteVerifiedHeader(size).data()));
  }
}

Header Patched(Header h, std::size_t index, std::uint8_t byte) {
  h[index] = byte;
  return h;
}

TEST(Framing, ReadVerifiedHeaderAccepts) {
  // The check prefix stands at index 16, outside the 16 characters covered by the check, so its
  // case can use Patched and keep the old check value.
  struct Case {
    const char* what;
    Header header;
    std::uint32_t size;
  } cases[] = {
      {"as written", WriteVerifiedHeader(420), 420},
      {"lower-case size digits", WithCheck("KBMMW X00abcdef "), 0x00ABCDEF},
      {"lower-case check digits", WithCheck("KBMMW X00ABCDEF ", true), 0x00ABCDEF},
      {"CR before LF", FromText("KBMMW X000001A4 X72\r\n"), 420},
      {"last two bytes not examined",
       Patched(Patched(WriteVerifiedHeader(420), 19, 0x00), 20, 0xFF), 420},
      {"leading text covered only by the check", WithCheck("kbmmw-X000001A4 "), 420},
      {"lower-case size prefix", WithCheck("KBMMW x000001A4 "), 420},
      {"lower-case check prefix", Patched(WriteVerifiedHeader(420), 16, 'x'), 420},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.size, ReadVerifiedHeader(c.header.data())) << c.what;
  }
}

TEST(Framing, ReadVerifiedHeaderRejects) {
  auto expect_invalid = [](const Header& h, const std::string& what) {
    try {
      ReadVerifiedHeader(h.data());
      ADD_FAILURE() << what << ": accepted";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(L"Invalid data", e.Message()) << what;
    }
  };
  for (std::size_t i = 0; i < 16; ++i) {
    Header h = WriteVerifiedHeader(420);
    // Flipping one bit always changes the XOR. A '0' that becomes '1' is still a valid size digit,
    // so only the check can catch it.
    h[i] ^= 0x01;
    expect_invalid(h, "first 16, position " + std::to_string(i + 1));
  }
  // The cases with a wrong size prefix or digit carry a matching check, so the refusal must come
  // from that character itself.
  const std::pair<const char*, Header> cases[] = {
      {"check prefix not X", FromText("KBMMW X000001A4 Y72\n\r")},
      {"check digit not hex", FromText("KBMMW X000001A4 X7G\n\r")},
      {"check digit blank", FromText("KBMMW X000001A4 X 2\n\r")},
      {"size prefix not X", WithCheck("KBMMW Y000001A4 ")},
      {"size digit not hex", WithCheck("KBMMW X0000G1A4 ")},
      {"size digit blank", WithCheck("KBMMW X 00001A4 ")},
      {"all zero bytes", Header{}},
  };
  for (const auto& [what, header] : cases) expect_invalid(header, what);
}

}  // namespace
}  // namespace mw
