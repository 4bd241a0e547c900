/*
 * Decodes a name rune by rune and returns an error at the first one it refuses; the length is
 * judged only after the loop, so a bad character is reported ahead of an excessive length.
 */
#include "devserver/core/names.h"

#include <fmt/format.h>

#include "internal/utf8.h"

namespace devserver {

sv::Error checkName(std::string_view name) {
  return checkName(name, kMaxNameLength);
}

sv::Error checkName(std::string_view name, size_t maxLength) {
  if (name.empty()) return sv::Error::make("name is required");
  size_t count = 0;
  for (std::string_view rest = name; !rest.empty();) {
    auto [rune, width] = sv::decodeRune(rest);
    rest.remove_prefix(width);
    // Counted before the checks, so messages number characters from 1.
    ++count;
    // The width tells the cases apart: a byte that does not decode has width 1, a properly encoded
    // U+FFFD takes three.
    if (rune == sv::kRuneError)
      return sv::Error::make(
          width == 1 ? fmt::format("name is not valid UTF-8 (character {} is a stray byte)", count)
                     : fmt::format("name holds U+FFFD (character {}), which stands in for text "
                                   "that was not valid UTF-8; names must be valid UTF-8",
                                   count));
    if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F))
      return sv::Error::make(fmt::format(
          "name holds the control character U+{:04X} (character {}); names may not hold "
          "control characters",
          static_cast<uint32_t>(rune), count));
  }
  if (count > maxLength)
    return sv::Error::make(
        fmt::format("name is {} characters long; names may have at most {}", count, maxLength));
  return {};
}

}  // namespace devserver
