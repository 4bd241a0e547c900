// The version of the program, and the version command.
#pragma once

#include <string>
#include <vector>

#include "cmd/skelvane/core/app.h"

namespace skelvane {

// Fixed at build time: the short commit, or the SKELVANE_VERSION build setting.
extern const char* const kVersion;

// "skelvane VERSION" on standard output.
sv::Error printVersion(app& a);
sv::Error cmdVersion(app& a, const sv::Context& ctx, const std::string& word,
                     const std::vector<std::string>& args);

}  // namespace skelvane
