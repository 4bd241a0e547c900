/*
 * Checks how invite codes are normalized: digits lose the spaces and hyphens between them, while
 * other text is trimmed and lowercased but keeps its inner characters.
 */
#include "pkg/skelvaneapi/invite_code.h"

#include <gtest/gtest.h>

namespace skelvaneapi {
namespace {

TEST(NormalizeInviteCode, Cases) {
  const std::string longDigits(300, '7');
  const struct {
    std::string in, want;
  } cases[] = {
      {" 482-913 ", "482913"},
      {"48 29 13", "482913"},
      {"\t4\u00A082-913\n", "482913"},
      {"ABC-def", "abc-def"},
      {" Abc 12 ", "abc 12"},
      {"12a-34", "12a-34"},
      {"", ""},
      {" \t\n", ""},
      {"---", "---"},
      // Only the first 256 bytes count, and at most 64 come back.
      {longDigits, std::string(64, '7')},
      {std::string(250, ' ') + "123456789", "123456"},
      {std::string(100, 'X'), std::string(64, 'x')},
  };
  // After 250 spaces only six digits fit into the first 256 bytes, hence "123456".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NormalizeInviteCode(c.in), c.want);
  }
}

}  // namespace
}  // namespace skelvaneapi
