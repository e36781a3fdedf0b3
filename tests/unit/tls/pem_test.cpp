#include "platform/tls/pem.h"

#include <gtest/gtest.h>

#include "platform/rtl/exception.h"

namespace tls {
namespace {

TEST(ParsePemCertificates, TakesEveryCertificateBlockInOrder) {
  const std::string text =
      "subject=CN=first\r\n"
      "-----BEGIN CERTIFICATE-----\r\nAQID\r\nBA==\r\n-----END CERTIFICATE-----\r\n"
      "-----BEGIN PRIVATE KEY-----\nBQY=\n-----END PRIVATE KEY-----\n"
      "-----BEGIN CERTIFICATE-----\n/+8=\n-----END CERTIFICATE-----\n";
  const auto certs = ParsePemCertificates(text);
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_EQ(certs[0], (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(certs[1], (std::vector<std::uint8_t>{0xff, 0xef}));
}

TEST(ParsePemCertificates, EmptyWithoutBlocks) {
  EXPECT_TRUE(ParsePemCertificates("").empty());
  EXPECT_TRUE(ParsePemCertificates("no pem here").empty());
}

TEST(ParsePemCertificates, RefusesBrokenBlocks) {
  const char* broken[] = {
      "-----BEGIN CERTIFICATE-----\nAQID\n",                              // no end line
      "-----BEGIN CERTIFICATE-----\nAQ*D\n-----END CERTIFICATE-----\n",   // bad character
      "-----BEGIN CERTIFICATE-----\nAQIDB\n-----END CERTIFICATE-----\n",  // cut short
      "-----BEGIN CERTIFICATE-----\nAQ==AQID\n-----END CERTIFICATE-----\n",
      "-----BEGIN CERTIFICATE-----\nAQI===\n-----END CERTIFICATE-----\n",
      "-----BEGIN CERTIFICATE-----\n\n-----END CERTIFICATE-----\n",  // empty
  };
  for (const char* text : broken) EXPECT_THROW(ParsePemCertificates(text), rtl::Exception) << text;
}

}  // namespace
}  // namespace tls
