// Numbers and booleans read from command-line text, and floats written back in shortest form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sv {

enum class NumError { none, syntax, range };

// The value is what the parser settled on also on failure: zero after a syntax error, the
// nearest limit (or an infinity) after a range error.
template <class T>
struct ParsedNumber {
  T value;
  NumError err;
};

// An optional sign, then decimal digits, or a base prefix 0b, 0o, 0x, or a leading 0 for octal.
// An underscore may separate digits, or follow a base prefix.
ParsedNumber<int64_t> parseInt(std::string_view s);
ParsedNumber<uint64_t> parseUint(std::string_view s);
// Decimal with an optional e exponent, hexadecimal (0x) with a required p exponent, inf,
// infinity (both with an optional sign, any case) or nan (any case). Underscores as for integers.
ParsedNumber<double> parseFloat(std::string_view s);
// 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
std::optional<bool> parseBool(std::string_view s);

// The shortest text that reads back as x; exponent form ("1e+06", "1e-05") when the decimal
// exponent is below -4 or at least 6. NaN, +Inf, -Inf for the special values.
std::string formatFloat(double x);

}  // namespace sv
