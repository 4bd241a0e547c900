/*
 * Percent-encodes and decodes URL text byte by byte. Both encoders share one loop and differ in
 * the bytes they keep and in how they write a space; the query builder joins encoded pairs. The
 * decoder reverses either form, given the matching choice for '+'.
 */
#include "internal/urlescape.h"

namespace sv {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Works on bytes, so "é" in UTF-8 becomes "%C3%A9". keep is asked before the space rule.
template <class Keep>
std::string escape(std::string_view s, bool spaceAsPlus, Keep keep) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (spaceAsPlus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string pathEscape(std::string_view s) {
  return escape(s, false, [](unsigned char c) {
    switch (c) {
      case ':':
      case '@':
      case '&':
      case '=':
      case '+':
      case '$':
        return true;
      default:
        return unreserved(c);
    }
  });
}

std::string queryEscape(std::string_view s) {
  return escape(s, true, unreserved);
}

// Keys come out in the map's order and values in the order of their vector; a key without values
// writes nothing.
std::string encodeValues(const std::map<std::string, std::vector<std::string>>& values) {
  std::string out;
  for (const auto& [key, vals] : values) {
    std::string k = queryEscape(key);
    for (const auto& v : vals) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += queryEscape(v);
    }
  }
  return out;
}

std::optional<std::string> unescape(std::string_view s, bool plusIsSpace) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else {
      // The length is tested first, so a cut-off "%4" fails without reading past the end.
      if (i + 2 >= s.size() || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, 'A'. The result can hold any byte, including NUL and invalid
      // UTF-8.
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    }
  }
  return out;
}

}  // namespace sv
