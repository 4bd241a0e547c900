/*
 * Decodes by lead byte, which fixes the length and the range allowed for the second byte, then
 * folds in six bits per continuation byte; counting repeats that decode.
 */
#include "internal/utf8.h"

namespace sv {

DecodedRune decodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  size_t n;
  char32_t r;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;  // overlong
    if (c0 == 0xED) hi = 0x9F;  // surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;  // overlong
    if (c0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {kRuneError, 1};
  }
  // A truncated or broken sequence gives up one byte only: E2 82 41 decodes as U+FFFD, U+FFFD,
  // then "A".
  if (s.size() < n || b(1) < lo || b(1) > hi) return {kRuneError, 1};
  for (size_t i = 1; i < n; i++) {
    if (b(i) < 0x80 || b(i) > 0xBF) return {kRuneError, 1};
    r = (r << 6) | (b(i) & 0x3F);
  }
  return {r, n};
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    // The width is at least 1 here, so the loop ends.
    s.remove_prefix(decodeRune(s).width);
    n++;
  }
  return n;
}

}  // namespace sv
