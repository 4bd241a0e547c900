// The help command and the global usage text.
#pragma once

#include <string>
#include <vector>

#include "cmd/skelvane/core/app.h"

namespace skelvane {

// The global usage text, printed verbatim by help, -h and usage errors.
const std::string& globalUsage();
// help, -h and --help.
sv::Error cmdHelp(app& a, const sv::Context& ctx, const std::string& word,
                  const std::vector<std::string>& args);

}  // namespace skelvane
