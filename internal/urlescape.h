// Percent-encoding of path segments, query components and form values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

// One path segment: unreserved characters and ":@&=+$" stay, every other byte becomes %XX.
std::string pathEscape(std::string_view s);
// One query component: unreserved characters stay, space becomes "+", the rest %XX.
std::string queryEscape(std::string_view s);
// "k=v&k=v" form encoding, keys in byte order, each key's values in their order; a key
// without values is left out.
std::string encodeValues(const std::map<std::string, std::vector<std::string>>& values);
// s with its %XX escapes decoded, and "+" read as a space when plusIsSpace; none when an
// escape is malformed.
std::optional<std::string> unescape(std::string_view s, bool plusIsSpace);

}  // namespace sv
