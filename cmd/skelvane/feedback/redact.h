// Redaction of free text before it leaves the machine: credentials, e-mail addresses, home
// directories and public IPv4 addresses become neutral markers, and an over-long text keeps
// its beginning and its end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skelvane {

// Where clean cut a text: 13 code points.
inline constexpr std::string_view kTruncationMarker = "…[truncated]…";

// text with every rule applied, in order. Bytes that are not UTF-8 come out as U+FFFD, so
// the result is always valid UTF-8.
std::string redactSensitive(std::string_view text);

// text trimmed of white space and redacted; when it is longer than limit code points, its
// first and last code points around the marker, exactly limit in all. (A limit too small
// for the marker keeps just the first limit code points.)
std::string clean(std::string_view text, size_t limit);

}  // namespace skelvane
