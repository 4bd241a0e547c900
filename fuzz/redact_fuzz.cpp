// Any bytes as free text for a feedback report: the first two bytes pick a limit for clean.
// Redaction always gives valid UTF-8; clean never passes its limit, keeps a text within it
// whole and otherwise cuts it only around the marker, keeping its start and its end; and
// redacting twice changes nothing more, except where one replacement can lengthen another
// rule's match: a "~" or a marker in the user part of a URL ("://"), a "~" in a bearer token
// ("earer"), and the text after a closing quote that an assignment's value took with it.
// A private key put anywhere in the text (the input picks where, its kind, its line ends and
// whether its END line is there) never leaves a line of its body in the output.
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/skelvane/feedback/redact.h"
#include "fuzz/fuzz_support.h"
#include "internal/text.h"
#include "internal/utf8.h"

namespace {

bool validUTF8(std::string_view s) {
  while (!s.empty()) {
    const sv::DecodedRune r = sv::decodeRune(s);
    if (r.rune == sv::kRuneError && r.width == 1) return false;
    s.remove_prefix(r.width);
  }
  return true;
}

constexpr std::string_view kKeyKinds[] = {"OPENSSH PRIVATE KEY",   "RSA PRIVATE KEY",
                                          "EC PRIVATE KEY",        "PRIVATE KEY",
                                          "ENCRYPTED PRIVATE KEY", "PGP PRIVATE KEY BLOCK"};

constexpr std::string_view kKeyBody[] = {
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW",
    "QyNTUxOQAAACDy0jRqW3bUiX5vF4sdp0kDl7x2AAAAAtzc2gtZWQyNTUxOQAAACB",
    "Zm9vYmFy=",
};

// The input with a private key block inserted where and as its first two bytes say.
std::string withKey(std::string_view in, uint8_t a, uint8_t b) {
  const std::string_view kind = kKeyKinds[b % std::size(kKeyKinds)];
  const std::string_view eol = (a & 1) ? "\r\n" : "\n";
  std::string key = "-----BEGIN " + std::string(kind) + "-----" + std::string(eol);
  for (std::string_view line : kKeyBody) key += std::string(line) + std::string(eol);
  if (!(a & 2)) key += "-----END " + std::string(kind) + "-----";
  const size_t at = (static_cast<size_t>(a) << 8 | b) % (in.size() + 1);
  return std::string(in.substr(0, at)) + key + std::string(in.substr(at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Limits from 13 (the marker alone) up, most of them small enough to cut often.
  const size_t limit = 13 + (static_cast<size_t>(data[0]) << 8 | data[1]) % 600;
  const std::string_view in = fuzz::text(data + 2, size - 2);

  const std::string once = skelvane::redactSensitive(in);
  fuzz::require(validUTF8(once), "redaction gives valid UTF-8", once);
  if (in.find("://") == std::string_view::npos && in.find("earer") == std::string_view::npos &&
      in.find_first_of("\"'") == std::string_view::npos) {
    fuzz::require(skelvane::redactSensitive(once) == once, "redaction is idempotent", once);
  }

  bool bodyInInput = false;
  for (std::string_view line : kKeyBody) bodyInInput |= in.find(line) != std::string_view::npos;
  if (!bodyInInput) {
    const std::string keyed = skelvane::redactSensitive(withKey(in, data[0], data[1]));
    for (std::string_view line : kKeyBody)
      fuzz::require(keyed.find(line) == std::string::npos, "no line of a key's body is left",
                    keyed);
  }

  const std::string cleaned = skelvane::clean(in, limit);
  fuzz::require(validUTF8(cleaned), "clean gives valid UTF-8", cleaned);
  const size_t count = sv::runeCount(cleaned);
  fuzz::require(count <= limit, "clean keeps to its limit", cleaned);
  const std::string whole = skelvane::redactSensitive(sv::trimSpace(in));
  if (sv::runeCount(whole) <= limit) {
    fuzz::require(cleaned == whole, "a text within the limit is not cut", cleaned);
  } else {
    fuzz::require(count == limit, "a cut text is exactly the limit long", cleaned);
    const size_t marker = cleaned.find(skelvane::kTruncationMarker);
    fuzz::require(marker != std::string::npos, "a cut text holds the marker", cleaned);
    fuzz::require(whole.starts_with(cleaned.substr(0, marker)), "the head is the text's start",
                  cleaned);
    fuzz::require(whole.ends_with(cleaned.substr(marker + skelvane::kTruncationMarker.size())),
                  "the tail is the text's end", cleaned);
  }
  return 0;
}
