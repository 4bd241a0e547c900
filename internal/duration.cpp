#include "internal/duration.h"

#include <cstdint>

#include "internal/ascii.h"

namespace sv {
namespace {

constexpr uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli,
                   kMinute = 60 * kSecond, kHour = 60 * kMinute;
constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative duration

// Puts the fraction of v / 10^prec in front of buf (".5": no trailing zeros, nothing when
// zero) and returns the whole part.
uint64_t prependFrac(std::string& buf, uint64_t v, int prec) {
  std::string digits;
  bool significant = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    significant = significant || digit != 0;
    if (significant) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (significant) buf.insert(0, "." + digits);
  return v;
}

void prependInt(std::string& buf, uint64_t v) {
  buf.insert(0, std::to_string(v));
}

// Messages about durations escape every byte outside printable ASCII as \xNN.
std::string quoteBytes(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

uint64_t unitValue(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return kMicro;
  if (u == "ms") return kMilli;
  if (u == "s") return kSecond;
  if (u == "m") return kMinute;
  if (u == "h") return kHour;
  return 0;
}

}  // namespace

std::string formatDuration(Duration d) {
  int64_t n = d.count();
  bool neg = n < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  if (u == 0) return "0s";
  std::string buf;
  if (u < kSecond) {
    int prec;
    if (u < kMicro) {
      prec = 0, buf = "ns";
    } else if (u < kMilli) {
      prec = 3, buf = "\u00b5s";
    } else {
      prec = 6, buf = "ms";
    }
    u = prependFrac(buf, u, prec);
    prependInt(buf, u);
  } else {
    buf = "s";
    u = prependFrac(buf, u, 9);
    prependInt(buf, u % 60);
    u /= 60;
    if (u > 0) {
      // One char, not a one-letter literal: GCC 12 at -O2 warns falsely that inserting a
      // literal at the front overlaps itself (-Wrestrict, GCC bug 105651).
      buf.insert(0, 1, 'm');
      prependInt(buf, u % 60);
      u /= 60;
      if (u > 0) {
        buf.insert(0, 1, 'h');
        prependInt(buf, u);
      }
    }
  }
  if (neg) buf.insert(0, 1, '-');
  return buf;
}

Result<Duration> parseDuration(std::string_view s) {
  const std::string_view orig = s;
  auto invalid = [&] { return Error::make("time: invalid duration " + quoteBytes(orig)); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigitASCII(s[0]))) return invalid();
    // Whole part: [0-9]*, at most 2^63.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigitASCII(s[i]); i++) {
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: (\.[0-9]*)?, keeping as many digits as fit; the rest cannot change the result.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && isDigitASCII(s[i]); i++) {
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[i] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    if (!pre && !post) return invalid();
    for (i = 0; i < s.size() && !(s[i] == '.' || isDigitASCII(s[i])); i++) {
    }
    if (i == 0) return Error::make("time: missing unit in duration " + quoteBytes(orig));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = unitValue(u);
    if (unit == 0) {
      return Error::make("time: unknown unit " + quoteBytes(u) + " in duration " +
                         quoteBytes(orig));
    }
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    // Compared before adding, so that two terms of 2^63 cannot wrap around to zero.
    if (v > kLimit - total) return invalid();
    total += v;
  }
  if (neg) return Duration(static_cast<int64_t>(0 - total));
  if (total > kLimit - 1) return invalid();
  return Duration(static_cast<int64_t>(total));
}

}  // namespace sv
