/*
 * Reads whole numbers strictly from text and turns a bad query parameter into a refusal that names
 * the accepted range.
 */
#include "devserver/http/query.h"

#include <fmt/format.h>

#include <charconv>
#include <string>

#include "devserver/http/errors.h"

namespace devserver {

std::optional<int64_t> parseInt64(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Trailing characters are refused: for "12x" parsing stops at the x, short of the end.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

Outcome<int64_t> intParam(const Request& req, std::string_view name, int64_t min, int64_t max,
                          int64_t fallback) {
  // The fallback is returned as given, without the range check.
  if (!req.hasParam(name)) return fallback;
  std::string text = req.param(name);
  auto n = parseInt64(text);
  if (!n || *n < min || *n > max)
    return refuse(statusError(
        400,
        fmt::format("invalid {} \"{}\": want a whole number from {} to {}", name, text, min, max)));
  return *n;
}

}  // namespace devserver
