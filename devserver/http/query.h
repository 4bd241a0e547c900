// Query parameters read as values, with the 400 that refuses one that is not.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "devserver/http/exchange.h"

namespace devserver {

// The query parameter name as a whole number from min to max; absent: fallback. Anything
// else is a 400.
Outcome<int64_t> intParam(const Request& req, std::string_view name, int64_t min, int64_t max,
                          int64_t fallback);

// A decimal 64-bit number, the whole of text; nothing otherwise.
std::optional<int64_t> parseInt64(std::string_view text);

}  // namespace devserver
