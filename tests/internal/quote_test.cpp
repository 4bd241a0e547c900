/*
 * Checks quote against recorded pairs of input and output, and isPrint against chosen code points
 * from printable and unprintable classes.
 */
#include "internal/quote.h"

#include <gtest/gtest.h>

#include "tests/vector_cases.h"

namespace sv {
namespace {

TEST(Quote, RecordedCases) {
  auto cases = testutil::loadVectors("quote.jsonl");
  // With no cases loaded, the loop would pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::string input = testutil::bytesField(c, "input");
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(quote(input), c.at("output").get<std::string>());
  }
}

TEST(Quote, PrintableClasses) {
  struct Case {
    char32_t r;
    bool print;
  };
  // Of the spaces listed, only the plain one prints: 0xA0 and 0x3000 do not. 0x110000 is one past
  // the last code point.
  const Case cases[] = {
      {U' ', true},    {U'~', true},    {0x7F, false},     {0xA0, false},  // no-break space
      {0xA1, true},    {0xAD, false},   {0x0301, true},                    // combining mark
      {0x0378, false},                                                     // unassigned
      {0x200B, false}, {0x3000, false}, {0xD800, false},                   // surrogate
      {0xE000, false},                                                     // private use
      {0xFFFD, true},  {0x1F44D, true}, {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.r));
    EXPECT_EQ(isPrint(c.r), c.print);
  }
}

}  // namespace
}  // namespace sv
