#pragma once

#include <string>

namespace sv {
// The standard reason phrase of an HTTP status ("Bad Gateway"), or empty when unknown.
std::string statusText(int status);
}  // namespace sv
