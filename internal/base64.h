// Base64 as the program's peers speak it: standard with padding (OpenSSH keys, HTTP basic
// credentials) and the URL-safe form without padding (PKCE).
#pragma once

#include <string>
#include <string_view>

#include "internal/error.h"

namespace sv {

std::string base64Encode(std::string_view bytes);
std::string base64URLEncode(std::string_view bytes);
// Standard base64 with its padding; white space and the URL-safe alphabet are refused with
// "not base64".
Result<std::string> base64Decode(std::string_view text);

}  // namespace sv
