// The names users give sandboxes and snapshots: checked once, the same way wherever one is
// given, so that every name kept can be shown on a terminal and typed back to find it.
#pragma once

#include <cstddef>
#include <string_view>

#include "internal/error.h"

namespace devserver {

// Names are counted in characters (Unicode code points), not bytes.
inline constexpr size_t kMaxNameLength = 63;

// Refuses an empty name, one that is not valid UTF-8 or holds U+FFFD (what text that was not
// valid UTF-8 became on its way here, and which cannot be typed back), one that holds a
// control character (U+0000 to U+001F, U+007F to U+009F), and one longer than kMaxNameLength.
sv::Error checkName(std::string_view name);
// The same rules with another length limit, for names of things other than sandboxes.
sv::Error checkName(std::string_view name, size_t maxLength);

}  // namespace devserver
