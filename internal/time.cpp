/*
 * Converts between RFC 3339 text and an instant with its UTC offset. Formatting shifts the instant
 * by the offset, splits it into calendar fields and writes them; parsing consumes the text from
 * left to right, checks the fields and subtracts the offset again. Both directions use day counts
 * in years that start in March, which puts the leap day last. The JSON form is the nanosecond
 * text, refused when its year or zone does not fit.
 */
#include "internal/time.h"

#include <fmt/format.h>

#include <optional>

namespace sv {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
constexpr std::string_view kLayoutNano = "2006-01-02T15:04:05.999999999Z07:00";

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // January and February count as months 10 and 11 of the year before. With 1970-01-01, y becomes
  // 1969, era 4, yoe 369, doy 306 and doe 135080, and the result is 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; yoe then
  // stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // (153 * n + 2) / 5 is the number of days before month n counted from March: 0 for March, 31 for
  // April, 61 for May.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

Civil civilFromSeconds(int64_t sec, int32_t offset) {
  // Split before adding the offset so extreme instants cannot overflow.
  int64_t days = sec / kSecondsPerDay;
  int64_t rem = sec % kSecondsPerDay;
  // A negative remainder borrows a day: second -1 becomes day -1, second 86399.
  if (rem < 0) rem += kSecondsPerDay, --days;
  // The offset can push the time of day out of its range in either direction, so the day is split
  // off a second time.
  rem += offset;
  days += rem / kSecondsPerDay;
  rem %= kSecondsPerDay;
  if (rem < 0) rem += kSecondsPerDay, --days;

  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days so that dividing by 365 gives the year. Day 1460 is the leap day
  // ending the fourth year: 1460 - 1 = 1459, and 1459 / 365 = 3, where 1460 / 365 would already
  // give 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March start: January and February belong to the next calendar year.
  return {yoe + era * 400 + (m <= 2),
          m,
          d,
          static_cast<int>(rem / 3600),
          static_cast<int>(rem / 60 % 60),
          static_cast<int>(rem % 60)};
}

bool isLeap(int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// month must be 1 to 12, as it indexes the table; parse checks it before calling.
int daysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Zero-padded to width; a negative number gets its sign in front of the padding.
void appendInt(std::string& out, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  // Negating the unsigned copy gives the magnitude even for the smallest int64_t, whose negation
  // does not fit the signed type.
  if (x < 0) out += '-', u = 0 - u;
  std::string digits = std::to_string(u);
  if (digits.size() < static_cast<size_t>(width)) out.append(width - digits.size(), '0');
  out += digits;
}

std::string format(const Time& t, bool nano) {
  const Civil c = civilFromSeconds(t.sec, t.offset);
  std::string out;
  out.reserve(35);
  appendInt(out, c.year, 4);
  out += '-';
  appendInt(out, c.month, 2);
  out += '-';
  appendInt(out, c.day, 2);
  out += 'T';
  appendInt(out, c.hour, 2);
  out += ':';
  appendInt(out, c.minute, 2);
  out += ':';
  appendInt(out, c.second, 2);
  if (nano && t.nsec != 0) {
    // Nine padded digits keep the place value: 500000000 ends up as "5" and 1000 as "000001". As
    // nsec is not 0 here, a digit remains after the point.
    std::string frac = fmt::format("{:09}", t.nsec);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  if (t.offset == 0) {
    out += 'Z';
    return out;
  }
  // Whole minutes only: seconds of the offset are dropped, toward zero.
  int32_t zone = t.offset / 60;
  // The sign is written apart so that both parts are positive: -5400 seconds is -90 minutes,
  // written "-01:30".
  if (zone < 0) {
    out += '-';
    zone = -zone;
  } else {
    out += '+';
  }
  appendInt(out, zone / 60, 2);
  out += ':';
  appendInt(out, zone % 60, 2);
  return out;
}

// The text as it appears inside error messages: quoted, with control and non-ASCII bytes
// as \xNN so the message stays printable whatever the input was.
std::string quoteForError(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += fmt::format("\\x{:02x}", c);
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

bool isDigit(std::string_view s, size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}
bool isSeparator(char c) {
  return c == '.' || c == ',';
}

// One or two digits; exactly two when fixed. On failure the text is left as it was.
std::optional<int> getNum(std::string_view& s, bool fixed) {
  if (!isDigit(s, 0)) return std::nullopt;
  if (!isDigit(s, 1)) {
    if (fixed) return std::nullopt;
    int v = s[0] - '0';
    s.remove_prefix(1);
    return v;
  }
  int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return v;
}

// Nanoseconds from a separator and digits (s[0..n)); digits past the ninth are ignored.
int parseNanoseconds(std::string_view s, size_t n) {
  // n includes the separator, so 10 stands for nine digits. For ".5", n is 2: ns is 5 and is
  // multiplied by ten eight times, giving 500000000.
  if (n > 10) n = 10;
  int ns = 0;
  for (size_t i = 1; i < n; ++i) ns = ns * 10 + (s[i] - '0');
  for (size_t i = n; i < 10; ++i) ns *= 10;
  return ns;
}

// value is the text still to be read, and each step removes what it accepted. The lambdas capture
// it by reference, so a "cannot parse" message quotes the rest at the moment of failure, next to
// the whole input.
Result<Time> parse(std::string_view input, bool nanoLayout) {
  const std::string_view layout = nanoLayout ? kLayoutNano : kLayout;
  std::string_view value = input;
  auto cannot = [&](std::string_view elem) {
    return Error::make(fmt::format("parsing time {} as {}: cannot parse {} as {}",
                                   quoteForError(input), quoteForError(layout),
                                   quoteForError(value), quoteForError(elem)));
  };
  auto outOfRange = [&](std::string_view what) {
    return Error::make(fmt::format("parsing time {}: {} out of range", quoteForError(input), what));
  };
  auto literal = [&](char c) {
    if (value.empty() || value[0] != c) return false;
    value.remove_prefix(1);
    return true;
  };

  if (value.size() < 4 || !isDigit(value, 0)) return cannot("2006");
  const std::string_view yearText = value.substr(0, 4);
  value.remove_prefix(4);
  int year = 0;
  for (char c : yearText) {
    if (c < '0' || c > '9') return cannot("2006");
    year = year * 10 + (c - '0');
  }

  if (!literal('-')) return cannot("-");
  auto month = getNum(value, true);
  if (!month) return cannot("01");
  if (*month < 1 || *month > 12) return outOfRange("month");

  if (!literal('-')) return cannot("-");
  auto day = getNum(value, true);
  if (!day) return cannot("02");

  if (!literal('T')) return cannot("T");
  // The hour may have a single digit, as in "T7:04:05"; the other two-digit fields may not.
  auto hour = getNum(value, false);
  if (!hour) return cannot("15");
  if (*hour >= 24) return outOfRange("hour");

  if (!literal(':')) return cannot(":");
  auto minute = getNum(value, true);
  if (!minute) return cannot("04");
  if (*minute >= 60) return outOfRange("minute");

  if (!literal(':')) return cannot(":");
  auto second = getNum(value, true);
  if (!second) return cannot("05");
  if (*second >= 60) return outOfRange("second");

  int nsec = 0;
  // A fraction is accepted under both layouts, after a point or a comma. A separator without a
  // digit stays in value and fails as a time zone.
  if (value.size() >= 2 && isSeparator(value[0]) && isDigit(value, 1)) {
    size_t n = 2;
    // The Nano layout asks for at most nine digits; the plain one takes what is there.
    while (n < value.size() && isDigit(value, n) && (!nanoLayout || n < 10)) ++n;
    // Under the Nano layout a tenth digit is left in value, where the zone check refuses it.
    nsec = parseNanoseconds(value, n);
    value.remove_prefix(n);
  }

  int32_t offset = 0;
  if (!value.empty() && value[0] == 'Z') {
    value.remove_prefix(1);
  } else {
    if (value.size() < 6 || value[3] != ':') return cannot("Z07:00");
    const char sign = value[0];
    std::string_view hh = value.substr(1, 2), mm = value.substr(4, 2);
    value.remove_prefix(6);
    auto zh = getNum(hh, true);
    auto zm = zh ? getNum(mm, true) : std::nullopt;
    // Offsets of 24 hours or 60 minutes are written by some, so only beyond that is refused.
    if (zm && *zm > 60) return outOfRange("time zone offset minute");
    // Ranges are tested before the sign and missing digits, so "+25:xx" is reported as an hour out
    // of range.
    if (zh && *zh > 24) return outOfRange("time zone offset hour");
    if (!zh || !zm || (sign != '+' && sign != '-')) return cannot("Z07:00");
    offset = (*zh * 60 + *zm) * 60;
    if (sign == '-') offset = -offset;
  }

  if (!value.empty()) {
    return Error::make(
        fmt::format("parsing time {}: extra text: {}", quoteForError(input), quoteForError(value)));
  }
  // The day's limit depends on month and year: February 29 passes for 2024 but not for 2023.
  // Checked this late, it is reported only if the rest of the text parsed.
  if (*day < 1 || *day > daysIn(*month, year)) return outOfRange("day");

  const int64_t local =
      daysFromCivil(year, *month, *day) * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
  // The fields are local time, so 12:00 at +01:00 is stored as the instant 11:00 UTC, with 3600
  // kept for writing it back.
  return Time{local - offset, nsec, offset};
}

}  // namespace

Time Time::unix(int64_t sec, int64_t nsec, int32_t offset) {
  if (nsec < 0 || nsec >= 1'000'000'000) {
    sec += nsec / 1'000'000'000;
    nsec %= 1'000'000'000;
    // The remainder has the sign of nsec, so a negative one borrows a second: nsec -1 becomes
    // 999,999,999 of the second before.
    if (nsec < 0) nsec += 1'000'000'000, --sec;
  }
  return Time{sec, static_cast<int32_t>(nsec), offset};
}

Time fromSystemClock(std::chrono::system_clock::time_point tp) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch());
  return Time::unix(0, ns.count());
}

std::string formatRFC3339(const Time& t) {
  return format(t, false);
}
std::string formatRFC3339Nano(const Time& t) {
  return format(t, true);
}

Result<Time> parseRFC3339(std::string_view text) {
  return parse(text, false);
}
Result<Time> parseRFC3339Nano(std::string_view text) {
  return parse(text, true);
}

Result<std::string> formatJSONTime(const Time& t) {
  std::string s = formatRFC3339Nano(t);
  // Only a four-character year puts a '-' at index 4; "10000-" and "-0001-" have a digit there.
  if (s[4] != '-') return Error::make("Time.MarshalJSON: year outside of range [0,9999]");
  if (s.back() != 'Z') {
    // The last six characters are "+hh:mm" when the zone hour has two digits. With three, as in
    // "+100:00", the first of them is a digit instead of the sign. "+24:00" can be parsed but is
    // refused here.
    const char c = s[s.size() - 6];
    const int hours = (s[s.size() - 5] - '0') * 10 + (s[s.size() - 4] - '0');
    if ((c >= '0' && c <= '9') || hours >= 24)
      return Error::make("Time.MarshalJSON: timezone hour outside of range [0,23]");
  }
  return s;
}

}  // namespace sv
