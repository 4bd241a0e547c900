/*
 * Splits one argument into name and value: "A=b=c" stores "b=c" under "A", "A=" stores an empty
 * value, and "=b" is refused.
 */
#include "cmd/skelvane/core/pair_flag.h"

#include <fmt/format.h>

#include "internal/quote.h"

namespace skelvane {

sv::Error pairFlag::set(std::string_view s) {
  const size_t eq = s.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    return sv::Error::make(fmt::format("want {}, got {}", form_, sv::quote(s)));
  }
  values[std::string(s.substr(0, eq))] = std::string(s.substr(eq + 1));
  return {};
}

}  // namespace skelvane
