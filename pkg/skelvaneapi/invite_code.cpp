/*
 * Trims a typed invite code, then returns its digits alone when nothing but digits, dashes and
 * spaces was typed, or else the trimmed text with A-Z lowered.
 */
#include "pkg/skelvaneapi/invite_code.h"

#include "internal/text.h"
#include "internal/utf8.h"

namespace skelvaneapi {

std::string NormalizeInviteCode(std::string_view typed) {
  std::string_view s = sv::trimSpace(typed.substr(0, 256));
  std::string digits;
  bool allDigits = true;
  for (std::string_view rest = s; !rest.empty();) {
    sv::DecodedRune r = sv::decodeRune(rest);
    std::string_view bytes = rest.substr(0, r.width);
    rest.remove_prefix(r.width);
    if (r.rune == '-' || sv::isSpace(r.rune)) continue;
    if (r.rune < '0' || r.rune > '9') allDigits = false;
    digits += bytes;
  }
  // "--" leaves no digits, so it takes the path below and comes back as "--".
  if (!digits.empty() && allDigits) return digits.substr(0, 64);
  // Codes the service issues are ASCII, so only ASCII letters need lowering.
  std::string lower(s.substr(0, 64));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace skelvaneapi
