// Reading whole files.
#pragma once

#include <optional>
#include <string>

#include "internal/error.h"

namespace sv {

// The whole content of path; failures read "open PATH: cause" or "read PATH: cause".
Result<std::string> readFile(const std::string& path);
// The same, or none when path does not exist.
Result<std::optional<std::string>> readFileIfExists(const std::string& path);

}  // namespace sv
