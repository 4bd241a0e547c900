/*
 * Converts command-line text to integers, doubles and booleans, and doubles back to short text.
 * parseInt strips the sign and leaves the digits to parseUint, which picks the base and
 * accumulates the value. parseFloat handles the special names itself, then has floatText check the
 * grammar and remove underscores before strtod computes the value. Both number paths skip
 * underscores while scanning and let underscoreOK judge their placement on the text with its
 * prefix still present.
 */
#include "internal/numparse.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "internal/ascii.h"

namespace sv {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Underscores may only separate digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  // Tracking the previous kind of character is enough: 0x_1f passes because the prefix counts as a
  // digit, while 1__2, _1 and 1_ fail.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if (isDigitASCII(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Checks s against the float grammar; on success returns it without underscores.
std::optional<std::string> floatText(std::string_view s) {
  size_t i = 0;
  std::string clean;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
  bool hex = false;
  // Something must follow 0x for it to count as a prefix. A bare "0x" is scanned as decimal, stops
  // at the x and is refused by the final length check.
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    clean += s.substr(i, 2);
    i += 2;
  }
  bool sawDot = false, sawDigits = false, underscores = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (sawDot) break;
      sawDot = true;
    } else if (isDigitASCII(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawDigits = true;
    } else {
      break;
    }
    clean += c;
  }
  if (!sawDigits) return std::nullopt;
  // In hexadecimal text e is a digit, so the exponent is marked by p there.
  if (i < s.size() && lower(s[i]) == (hex ? 'p' : 'e')) {
    clean += s[i++];
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    // The exponent needs a digit first, so 1e, 1e+ and 1e_5 are refused.
    if (i >= s.size() || !isDigitASCII(s[i])) return std::nullopt;
    for (; i < s.size() && (isDigitASCII(s[i]) || s[i] == '_'); i++) {
      if (s[i] == '_')
        underscores = true;
      else
        clean += s[i];
    }
  } else if (hex) {
    return std::nullopt;
  }
  // Leftover text, such as a second point or a trailing letter, ends up here as a syntax error.
  if (i != s.size() || (underscores && !underscoreOK(s))) return std::nullopt;
  return clean;
}

}  // namespace

ParsedNumber<uint64_t> parseUint(std::string_view s) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (s.empty()) return {0, NumError::syntax};
  const std::string_view whole = s;
  unsigned base = 10;
  // A leading 0 without a letter prefix means octal: 017 is 15 and 08 is an error. For a lone "0"
  // nothing is left to scan and n stays 0.
  if (s[0] == '0') {
    char prefix = s.size() >= 3 ? lower(s[1]) : 0;
    base = prefix == 'b' ? 2 : prefix == 'x' ? 16 : 8;
    s.remove_prefix(prefix == 'b' || prefix == 'o' || prefix == 'x' ? 2 : 1);
  }
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isDigitASCII(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      // Letters up to z get values from 10 to 35, and the comparison with base then refuses those
      // that do not belong, such as g in hexadecimal.
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return {0, NumError::syntax};
    }
    if (d >= base) return {0, NumError::syntax};
    // Overflow is reported at once, before the rest of the text is checked.
    if (n > (kMax - d) / base) return {kMax, NumError::range};
    n = n * base + d;
  }
  // The check needs the text before the prefix was removed; otherwise the underscore in 0x_1 would
  // seem to lead.
  if (underscores && !underscoreOK(whole)) return {0, NumError::syntax};
  return {n, NumError::none};
}

ParsedNumber<int64_t> parseInt(std::string_view s) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (s.empty()) return {0, NumError::syntax};
  bool neg = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  // A range error is not returned here: parseUint then yields the largest uint64_t, which exceeds
  // the cutoff and takes one of the two range branches below.
  auto [u, err] = parseUint(s);
  if (err == NumError::syntax) return {0, err};
  const uint64_t cutoff = uint64_t{1} << 63;
  if (!neg && u >= cutoff) return {kMax, NumError::range};
  if (neg && u > cutoff) return {kMin, NumError::range};
  // The negative side reaches one further than the positive. For u = 2^63, 0 - u wraps to 2^63
  // again, which converts to the smallest int64_t.
  int64_t v = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return {v, NumError::none};
}

ParsedNumber<double> parseFloat(std::string_view s) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::string_view unsigned_ = s;
  double sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    unsigned_.remove_prefix(1);
  }
  if (equalFoldAscii(unsigned_, "inf") || equalFoldAscii(unsigned_, "infinity"))
    return {sign * kInf, NumError::none};
  // This compares the text with its sign, so "+nan" does not match and ends as a syntax error.
  if (equalFoldAscii(s, "nan")) return {std::numeric_limits<double>::quiet_NaN(), NumError::none};
  auto text = floatText(s);
  if (!text) return {0, NumError::syntax};
  // strtod reads the hexadecimal form too; the grammar was checked above. Underflow to zero or
  // a subnormal is not an error, overflow is.
  double v = std::strtod(text->c_str(), nullptr);
  if (std::isinf(v)) return {v, NumError::range};
  return {v, NumError::none};
}

std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return std::nullopt;
}

std::string formatFloat(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
  // 123456 has exponent 5 and stays in fixed form, 1000000 has 6 and becomes 1e+06; 0.0001 has -4
  // and is still fixed.
  if (exp < -4 || exp >= 6) return sci;
  r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace sv
