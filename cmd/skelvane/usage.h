#pragma once

#include <string>

namespace skelvane {
// The global usage text, printed verbatim by help, -h and usage errors.
const std::string& globalUsage();
}  // namespace skelvane
