// Double-quoted text with backslash escapes, for messages that show a user's input exactly.
#pragma once

#include <string>
#include <string_view>

namespace sv {

// s in double quotes: printable runes as they are, \" and \\, the C escapes \a \b \f \n \r \t
// \v, other ASCII controls and invalid UTF-8 bytes as \xNN, other runes as \uXXXX or \UXXXXXXXX.
std::string quote(std::string_view s);

// Appends the escape quote writes for a rune it does not show as it is: \n, \x1b, \u009b,
// \U000e0001.
void appendRuneEscape(std::string& out, char32_t r);
// Appends the escape quote writes for a byte that is not valid UTF-8: \xff.
void appendByteEscape(std::string& out, unsigned char b);

// A letter, mark, number, punctuation or symbol, or the ASCII space.
bool isPrint(char32_t r);

}  // namespace sv
