// White space and case-insensitive comparison over UTF-8 text.
#pragma once

#include <string_view>

namespace sv {

// Unicode white space: "\t\n\v\f\r ", U+0085, U+00A0 and the White_Space characters above.
bool isSpace(char32_t c);
// s without leading and trailing white space. Invalid UTF-8 bytes are not white space.
std::string_view trimSpace(std::string_view s);
// Whether a and b are equal under simple Unicode case folding (one code point to one code
// point, so "ß" does not match "ss"). Each invalid UTF-8 byte reads as U+FFFD.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace sv
