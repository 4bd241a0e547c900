// Absolute http and https URLs: taking them apart, and showing them without their password.
#pragma once

#include <string>
#include <string_view>

#include "internal/error.h"

namespace sv {

struct URLParts {
  std::string scheme, host;  // host without IPv6 brackets
  int port = 0;
  std::string path;  // path and query, never empty
};

// Splits scheme://host[:port][/path][?query]; the scheme must be http or https, and user
// information is refused (this client never sends it).
Result<URLParts> parseURL(std::string_view url);

// url with the password of its user information, if any, replaced by "xxxxx", so that it can
// appear in a message.
std::string redactURL(std::string_view url);

}  // namespace sv
