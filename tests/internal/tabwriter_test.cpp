#include "internal/tabwriter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/vector_cases.h"

namespace sv {
namespace {

std::string render(const std::string& input, size_t chunk, unsigned flags = 0) {
  std::ostringstream out;
  TabWriter tw(out, 0, 8, 2, ' ', flags);
  for (size_t i = 0; i < input.size(); i += chunk)
    tw.write(std::string_view(input).substr(i, chunk));
  tw.flush();
  return out.str();
}

// Written whole and one byte at a time: cells, lines and runes split across writes must come
// out the same.
TEST(TabWriter, RecordedCases) {
  auto cases = testutil::loadVectors("tabwriter.jsonl");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    std::string input = testutil::bytesField(c, "input");
    std::string want = testutil::bytesField(c, "output");
    EXPECT_EQ(render(input, std::max<size_t>(input.size(), 1)), want);
    EXPECT_EQ(render(input, 1), want);
  }
}

// Separators still split cells; what is inside a cell is escaped and measured escaped, a C1
// character split across writes included.
TEST(TabWriter, TerminalSafeCells) {
  const std::string input =
      "NAME\tSTATE\n"
      "esc\x1b[31mred\tRunning\n"
      "\x1b]0;title\x07\t\u009b2J\n"
      "web\tStopped\rx\n"
      "last\x7f";
  const std::string want =
      "NAME            STATE\n"
      "esc\\x1b[31mred  Running\n"
      "\\x1b]0;title\\a  \\u009b2J\n"
      "web             Stopped\\rx\n"
      "last\\x7f";
  for (size_t chunk : {input.size(), size_t{1}}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(render(input, chunk, TabWriter::kTerminalSafe), want);
  }
  // Without the flag the cells go out as they came.
  EXPECT_NE(render(input, 1).find("\x1b[31m"), std::string::npos);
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
