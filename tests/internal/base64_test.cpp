/*
 * Checks the standard and URL-safe encoders against one table, decodes the standard form back, and
 * then checks that malformed input is refused with one fixed message.
 */
#include "internal/base64.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

// The test vectors of RFC 4648, section 10, and bytes that differ between the two alphabets.
TEST(Base64, EncodesBothForms) {
  struct Case {
    std::string_view in, standard, url;
  };
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the two digits on which the
  // alphabets differ. Explicit lengths keep NUL bytes in the input.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string_view("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string_view("\0\0", 2), "AAA=", "AAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64Encode(c.in), c.standard);
    EXPECT_EQ(base64URLEncode(c.in), c.url);
    // The empty string encodes to itself but isn't decoded back, since the decoder refuses empty
    // input.
    if (!c.standard.empty()) {
      auto back = base64Decode(c.standard);
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(*back, c.in);
    }
  }
}

TEST(Base64, DecodeRefusesWhatIsNotStandardBase64) {
  for (std::string_view bad : {"", "Zg", "Zg=", "Zm9v\n", "-_-_", "Z===", "Zm 9", "Zm9v===="}) {
    SCOPED_TRACE(bad);
    auto r = base64Decode(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not base64");
  }
}

}  // namespace
}  // namespace sv
