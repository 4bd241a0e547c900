#include "internal/tabwriter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/vector_cases.h"

namespace sv {
namespace {

std::string render(const std::string& input, size_t chunk) {
  std::ostringstream out;
  TabWriter tw(out, 0, 8, 2, ' ');
  for (size_t i = 0; i < input.size(); i += chunk)
    tw.write(std::string_view(input).substr(i, chunk));
  tw.flush();
  return out.str();
}

// Written whole and one byte at a time: cells, lines and runes split across writes must come
// out the same.
TEST(TabWriter, RecordedCases) {
  auto cases = testing::loadVectors("tabwriter.jsonl");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    std::string input = testing::bytesField(c, "input");
    std::string want = testing::bytesField(c, "output");
    EXPECT_EQ(render(input, std::max<size_t>(input.size(), 1)), want);
    EXPECT_EQ(render(input, 1), want);
  }
}

TEST(TabWriter, ReusableAfterFlush) {
  std::ostringstream out;
  TabWriter tw(out);
  tw.write("long-name\tx\n");
  tw.flush();
  tw.write("a\tb\n");
  tw.flush();
  EXPECT_EQ(out.str(), "long-name  x\na  b\n");
}

TEST(TabWriter, TabPaddingRoundsToTabStops) {
  std::ostringstream out;
  TabWriter tw(out, 0, 8, 1, '\t');
  tw.write("a\tb\nlonger-than-8\tc\n");
  tw.flush();
  EXPECT_EQ(out.str(), "a\t\tb\nlonger-than-8\tc\n");
}

}  // namespace
}  // namespace sv
