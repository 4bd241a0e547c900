// The help text of the operator commands, also printed by wrong use of resize.
#pragma once

#include <string>

namespace skelvane {
const std::string& adminHelp();
}  // namespace skelvane
