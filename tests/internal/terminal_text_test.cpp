#include "internal/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace sv {
namespace {

struct Case {
  std::string in, want;
};

TEST(TerminalText, EscapesWhatATerminalWouldActOn) {
  using namespace std::string_literals;
  const Case cases[] = {
      // Kept as they are.
      {"", ""},
      {"web-1 (copy)", "web-1 (copy)"},
      {"a\tb\nc", "a\tb\nc"},
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
      {"4 vCPU · 8 GB …", "4 vCPU · 8 GB …"},
      {"日本語 😀", "日本語 😀"},
      {"\u00a0nbsp \u00a1", "\u00a0nbsp \u00a1"},  // just past the C1 range
      {"\u200b\u202e", "\u200b\u202e"},            // not controls a terminal acts on
      // C0 controls, with the short forms quote writes.
      {"esc\x1b[31mred", "esc\\x1b[31mred"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\a"},
      {"cr\rlf", "cr\\rlf"},
      {"\b\f\v", "\\b\\f\\v"},
      {"nul\0end"s, "nul\\x00end"},
      {"\x01\x1f", "\\x01\\x1f"},
      {"del\x7f", "del\\x7f"},
      // C1 controls, as characters.
      {"csi\u009b31m", "csi\\u009b31m"},
      {"\u0080\u0085\u009d\u009f", "\\u0080\\u0085\\u009d\\u009f"},
      // Invalid UTF-8: a lone byte that an 8-bit terminal reads as C1 is escaped, others stay.
      {"lone\x9b"
       "31m",
       "lone\\x9b31m"},
      {"\x80\x9f", "\\x80\\x9f"},
      {"latin1 caf\xe9", "latin1 caf\xe9"},
      {"\xff\xfe", "\xff\xfe"},
      {"cut \xe2\x82", "cut \xe2\\x82"},  // a truncated sequence: its tail byte is lone
      {"\xc0\x9b", "\xc0\\x9b"},          // overlong: not a C1 character, but a lone byte
      {"\xc2", "\xc2"},                   // a lead byte at the very end
      // Valid characters whose bytes include 0x80..0x9F are not controls.
      {"\u00db \u20ac", "\u00db \u20ac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(terminalSafe(c.in), c.want);
    EXPECT_EQ(hasTerminalControls(c.in), c.want != c.in);
  }
}

TEST(TerminalText, AppendsAfterWhatIsThere) {
  std::string out = "name: ";
  appendTerminalSafe(out,
                     "a\x1b"
                     "b");
  appendTerminalSafe(out, " ok");
  EXPECT_EQ(out, "name: a\\x1bb ok");
}

// In a cell, tab and line feed would start a column or a row: they are escaped like the rest.
TEST(TerminalText, ACellKeepsToOneCellOfOneRow) {
  const Case cases[] = {
      {"", ""},
      {"web-1 (copy) · 日本語", "web-1 (copy) · 日本語"},
      {"two\nlines", "two\\nlines"},
      {"tab\tbed", "tab\\tbed"},
      {"\n\t\r\n", "\\n\\t\\r\\n"},
      {"esc\x1b[2J\nnext\v\f", "esc\\x1b[2J\\nnext\\v\\f"},
      {"csi\u009b\t", "csi\\u009b\\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(cellSafe(c.in), c.want);
  }
}

}  // namespace
}  // namespace sv
