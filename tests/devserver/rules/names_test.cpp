// The rules every sandbox and snapshot name is checked against.
#include "devserver/core/names.h"

#include <gtest/gtest.h>

#include <string>

namespace devserver {
namespace {

// Appends s whole n times, so a multi-byte character stays intact: a two-byte character repeated
// 63 times gives 126 bytes but 63 characters. With n at zero the result is empty.
std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// An expected error of "" stands for acceptance, so one table holds both the names that pass and
// the exact wording for those that do not.
TEST(Names, KeptOnlyWhenTheyCanBeShownAndTypedBack) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  // Positions in the messages count characters from one, not bytes: in the case with U+0085, a
  // two-byte character comes first, so the fault is character 2 although it starts at the third
  // byte. The name with an embedded NUL is built with an explicit length of 4, because a plain
  // literal would end at the NUL and become the valid name "ab".
  const Case cases[] = {
      {"web", ""},
      {"my box (2)", ""},
      {"caf\u00e9 \u65e5\u672c", ""},
      {"\xc2\xa0", ""},  // U+00A0, just past the C1 controls
      {"~", ""},         // U+007E, just before DEL
      {"", "name is required"},
      {repeated("a", 63), ""},
      {repeated("a", 64), "name is 64 characters long; names may have at most 63"},
      // Counted in characters: 63 two-byte ones are 126 bytes and still fit.
      {repeated("\u00e9", 63), ""},
      {repeated("\u00e9", 64), "name is 64 characters long; names may have at most 63"},
      {"a\x01",
       "name holds the control character U+0001 (character 2); names may not hold control "
       "characters"},
      {std::string("ab\0c", 4),
       "name holds the control character U+0000 (character 3); names may not hold control "
       "characters"},
      {"tab\there",
       "name holds the control character U+0009 (character 4); names may not hold control "
       "characters"},
      {"x\x1f",
       "name holds the control character U+001F (character 2); names may not hold control "
       "characters"},
      {"\x7f",
       "name holds the control character U+007F (character 1); names may not hold control "
       "characters"},
      {"\u00e9\xc2\x85",
       "name holds the control character U+0085 (character 2); names may not hold control "
       "characters"},
      {"\xc2\x9f",
       "name holds the control character U+009F (character 1); names may not hold control "
       "characters"},
      {"ab\xff", "name is not valid UTF-8 (character 3 is a stray byte)"},
      {"\xc3", "name is not valid UTF-8 (character 1 is a stray byte)"},
      {"\xc0\xaf", "name is not valid UTF-8 (character 1 is a stray byte)"},       // overlong "/"
      {"a\xed\xa0\x80", "name is not valid UTF-8 (character 2 is a stray byte)"},  // surrogate
      {"a\xef\xbf\xbd",
       "name holds U+FFFD (character 2), which stands in for text that was not valid UTF-8; "
       "names must be valid UTF-8"},
      // The first fault is the one reported, even past the length limit.
      {repeated("a", 70) + "\x01",
       "name holds the control character U+0001 (character 71); names may not hold control "
       "characters"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes control characters and stray bytes, so a failing case can be read in
    // the log.
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(checkName(c.name).message(), c.error);
  }
}

// The second argument replaces the default limit of 63. The name of five three-byte characters is
// 15 bytes and still passes a limit of 5.
TEST(Names, OtherLimitsCountTheSameWay) {
  EXPECT_FALSE(checkName("abcde", 5));
  EXPECT_EQ(checkName("abcdef", 5).message(),
            "name is 6 characters long; names may have at most 5");
  EXPECT_FALSE(checkName("\u65e5\u65e5\u65e5\u65e5\u65e5", 5));
  EXPECT_EQ(checkName("", 5).message(), "name is required");
  // Two characters are far below 100, so only the control character can cause this refusal.
  EXPECT_TRUE(checkName("a\x01", 100));
}

}  // namespace
}  // namespace devserver
