#include "internal/numfmt.h"

#include <charconv>
#include <cmath>

namespace sv {

std::string formatFixed(double x, int decimals) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Inf" : "+Inf";
  if (decimals < 0) decimals = 0;
  // The largest double has 309 integer digits; sign, point and decimals come on top.
  std::string out(312 + static_cast<size_t>(decimals), '\0');
  auto r =
      std::to_chars(out.data(), out.data() + out.size(), x, std::chars_format::fixed, decimals);
  out.resize(static_cast<size_t>(r.ptr - out.data()));
  return out;
}

double roundHalfAway(double x) {
  return std::round(x);
}

}  // namespace sv
