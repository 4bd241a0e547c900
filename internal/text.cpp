/*
 * Trims white space and compares text without regard to case, working one code point at a time on
 * views, so nothing is copied. Decoding from the front and from the back both yield one byte of
 * U+FFFD for malformed input, so the trimming and comparing loops get shorter by at least one byte
 * per step and end. Folding is a search in a table of runs.
 */
#include "internal/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "internal/utf8.h"

namespace sv {
namespace {

struct FoldRun {
  char32_t first, last;
  int32_t stride, delta;
};

constexpr FoldRun kFoldRuns[] = {
#include "internal/casefold_table.inc"
};

// The last run starting at or before c is the only candidate, which holds only while the table is
// sorted by first and its runs do not overlap. A code point between the strides of a run folds to
// itself.
char32_t simpleFold(char32_t c) {
  auto it = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                             [](char32_t v, const FoldRun& r) { return v < r.first; });
  if (it == std::begin(kFoldRuns)) return c;
  const FoldRun& r = *--it;
  if (c > r.last || (c - r.first) % static_cast<char32_t>(r.stride) != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + r.delta);
}

// Decodes the code point at the front of s; an invalid or truncated sequence is one byte
// of U+FFFD.
char32_t decodeFront(std::string_view s, size_t& len) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  // Set before any check, so each error return consumes one byte. s must not be empty.
  len = 1;
  if (c0 < 0x80) return c0;
  size_t n;
  char32_t min, cp;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, min = 0x80, cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, min = 0x800, cp = c0 & 0x0F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, min = 0x10000, cp = c0 & 0x07;
  } else {
    return kRuneError;
  }
  if (s.size() < n) return kRuneError;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return kRuneError;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF: E0 80 80 decodes to 0, below the
  // minimum of 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kRuneError;
  len = n;
  return cp;
}

// Decodes the code point at the back of s, the same way.
char32_t decodeBack(std::string_view s, size_t& len) {
  size_t start = s.size() - 1;
  size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  char32_t c = decodeFront(s.substr(start), len);
  // The sequence found must end exactly where s ends. For 'a' followed by 0x80 the scan backs up
  // to 'a', which covers one byte of two, so the last byte counts as invalid by itself.
  if (start + len != s.size()) {
    len = 1;
    return kRuneError;
  }
  return c;
}

}  // namespace

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  size_t len;
  while (!s.empty() && isSpace(decodeFront(s, len))) s.remove_prefix(len);
  while (!s.empty() && isSpace(decodeBack(s, len))) s.remove_suffix(len);
  return s;
}

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    size_t la, lb;
    char32_t ca = decodeFront(a, la), cb = decodeFront(b, lb);
    if (ca != cb && simpleFold(ca) != simpleFold(cb)) return false;
    a.remove_prefix(la);
    b.remove_prefix(lb);
  }
  return a.empty() && b.empty();
}

}  // namespace sv
