#include "internal/text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "tests/vector_cases.h"

namespace sv {
namespace {

char32_t codePoint(const std::string& uplus) {
  return static_cast<char32_t>(std::stoul(uplus.substr(2), nullptr, 16));
}

TEST(Text, RecordedCases) {
  int n = 0;
  for (const auto& c : testutil::loadVectors("trimspace_fold.jsonl")) {
    SCOPED_TRACE(c.dump());
    ++n;
    if (c["op"] == "is_space_list") {
      std::set<char32_t> want;
      for (const auto& s : c["output"]) want.insert(codePoint(s.get<std::string>()));
      for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
        ASSERT_EQ(isSpace(cp), want.count(cp) == 1) << fmt::format("U+{:04X}", uint32_t(cp));
    } else if (c["op"] == "trim_space") {
      EXPECT_EQ(trimSpace(testutil::bytesField(c, "input")), testutil::bytesField(c, "output"));
    } else {
      std::string a = testutil::bytesField(c, "a"), b = testutil::bytesField(c, "b");
      EXPECT_EQ(equalFold(a, b), c["output"].get<bool>());
      EXPECT_EQ(equalFold(b, a), c["output"].get<bool>());
    }
  }
  EXPECT_GT(n, 50);
}

TEST(Text, TrimSpaceKeepsBrokenSequencesAtTheEdges) {
  // A truncated three-byte space (U+3000 is E3 80 80) is not white space.
  EXPECT_EQ(trimSpace("\xE3\x80 a \xE3\x80"), "\xE3\x80 a \xE3\x80");
  EXPECT_EQ(trimSpace("\x80\xE3\x80\x80"), "\x80");
  EXPECT_EQ(trimSpace("\xE3\x80\x80\xE3\x80\x80"), "");
}

TEST(Text, EqualFoldComparesWholeStrings) {
  EXPECT_TRUE(equalFold("ǄUNGLA", "ǆungla"));
  EXPECT_FALSE(equalFold("Straße", "STRASSE"));
  EXPECT_FALSE(equalFold("é", "e"));
  EXPECT_FALSE(equalFold("k", "kk"));
  EXPECT_TRUE(equalFold("\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace sv
