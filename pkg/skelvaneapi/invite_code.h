// Invite codes as people type them, turned into the form the service expects.
#pragma once

#include <string>
#include <string_view>

namespace skelvaneapi {

// "482-913", " 48 29 13 " -> "482913"; codes that are not all digits are lower-cased
// ("ABC-def" -> "abc-def"). Looks at the first 256 bytes and returns at most 64.
std::string NormalizeInviteCode(std::string_view typed);

}  // namespace skelvaneapi
