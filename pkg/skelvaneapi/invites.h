// Invite codes as people type them.
#pragma once

#include <string>
#include <string_view>

namespace skelvaneapi {

// The form the service expects: a numeric code loses its dashes and spaces ("482 913",
// "482-913" give "482913"); any other code is trimmed and lower-cased. Looks at no more than
// the first 256 bytes and returns at most 64.
std::string NormalizeInviteCode(std::string_view typed);

}  // namespace skelvaneapi
