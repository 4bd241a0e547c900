// ASCII-only case rules: protocol words, state names and system texts, never the locale's.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace sv {

constexpr char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool isDigitASCII(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool isAlnumASCII(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigitASCII(c);
}
constexpr char upperASCII(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}
inline std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upperASCII(c);
  return out;
}

// s with its first byte lower-cased ("Permission denied" -> "permission denied").
inline std::string lowerFirstASCII(std::string_view s) {
  std::string out(s);
  if (!out.empty()) out[0] = lowerASCII(out[0]);
  return out;
}
inline std::string upperFirstASCII(std::string_view s) {
  std::string out(s);
  if (!out.empty()) out[0] = upperASCII(out[0]);
  return out;
}

inline bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  return true;
}

// One or more ASCII letters, digits, '_', '.' and '-': a word that reads the same to a shell, a
// file system and an ssh pattern, quoted or not.
inline bool plainWordASCII(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
    return isAlnumASCII(c) || c == '_' || c == '.' || c == '-';
  });
}

// Byte order of the texts with ASCII letters in lower case: header names sort this way.
inline bool lessFoldASCII(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(lowerASCII(x)) < static_cast<unsigned char>(lowerASCII(y));
  });
}

}  // namespace sv
