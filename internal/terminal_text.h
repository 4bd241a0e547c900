// Text that came from the service or from a command line, made safe to show on a terminal:
// the characters a terminal would act on (escape sequences, cursor moves, title changes) are
// written out as the same backslash escapes quote uses, so the reader sees them instead.
#pragma once

#include <string>
#include <string_view>

namespace sv {

// Whether text holds a character terminalSafe rewrites: a C0 control other than tab and line
// feed, DEL, a C1 control (U+0080..U+009F), or a byte 0x80..0x9F that is not part of a valid
// UTF-8 sequence (which a terminal in an 8-bit locale reads as a C1 control).
bool hasTerminalControls(std::string_view text);

// Appends text to out with those characters escaped: "\r", "\x1b", "\x7f", "\u009b", and
// "\x9b" for such a lone byte. Everything else, other invalid bytes included, is kept as it is.
void appendTerminalSafe(std::string& out, std::string_view text);

// text with its terminal controls escaped; text without any comes back unchanged.
std::string terminalSafe(std::string_view text);

// text for one cell of a table, where a tab ends a cell and a line feed a row: terminalSafe,
// with tab and line feed escaped as well ("\t", "\n"), so that a value can neither start a
// column nor a row.
std::string cellSafe(std::string_view text);

}  // namespace sv
