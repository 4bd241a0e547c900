// Double-quoted text with backslash escapes, for messages that show a user's input exactly.
#pragma once

#include <string>
#include <string_view>

namespace sv {

// s in double quotes: printable runes as they are, \" and \\, the C escapes \a \b \f \n \r \t
// \v, other ASCII controls and invalid UTF-8 bytes as \xNN, other runes as \uXXXX or \UXXXXXXXX.
std::string quote(std::string_view s);

// A letter, mark, number, punctuation or symbol, or the ASCII space.
bool isPrint(char32_t r);

}  // namespace sv
