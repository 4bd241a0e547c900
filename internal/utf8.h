// UTF-8 decoding that never fails: a byte that does not start a valid sequence (overlong forms,
// surrogates and values above U+10FFFF included) decodes alone as U+FFFD.
#pragma once

#include <cstddef>
#include <string_view>

namespace sv {

struct DecodedRune {
  char32_t rune;
  size_t width;  // bytes consumed, 1 for an invalid byte; 0 only for empty input
};

inline constexpr char32_t kRuneError = 0xFFFD;

// The first rune of s.
DecodedRune decodeRune(std::string_view s);
// The number of runes in s, each invalid byte counting as one.
size_t runeCount(std::string_view s);

}  // namespace sv
