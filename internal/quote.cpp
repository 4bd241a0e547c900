/*
 * Renders arbitrary bytes as a double-quoted printable string: quote takes one rune at a time and
 * copies it, puts a backslash before it, or passes it to one of the append functions.
 */
#include "internal/quote.h"

#include <algorithm>
#include <utility>

#include "internal/unicode_print_table.h"
#include "internal/utf8.h"

namespace sv {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly digits hex digits, highest first, dropping any higher bits: 0x9b with 4 digits
// gives 009b.
void appendHex(std::string& out, char32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

void appendRuneEscape(std::string& out, char32_t r) {
  static constexpr std::pair<char32_t, char> kShort[] = {
      {'\a', 'a'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\v', 'v'}};
  for (auto [c, letter] : kShort) {
    if (r == c) {
      out += '\\';
      out += letter;
      return;
    }
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

void appendByteEscape(std::string& out, unsigned char b) {
  out += "\\x";
  appendHex(out, b, 2);
}

bool isPrint(char32_t r) {
  auto ranges = printRanges();
  // Finds the first range starting after r, so only the one before it can hold r; this needs
  // ranges sorted by lo and not overlapping.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), r,
                             [](char32_t v, const RuneRange& rr) { return v < rr.lo; });
  return it != ranges.begin() && r <= std::prev(it)->hi;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    auto [r, width] = decodeRune(s);
    // The width tells a bad byte from a genuine U+FFFD, which takes three bytes and goes on to the
    // tests below.
    if (width == 1 && r == kRuneError) {
      appendByteEscape(out, static_cast<unsigned char>(s[0]));
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrint(r)) {
      out.append(s.substr(0, width));
    } else {
      appendRuneEscape(out, r);
    }
    s.remove_prefix(width);
  }
  out += '"';
  return out;
}

}  // namespace sv
