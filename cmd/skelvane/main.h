// Entry, dispatch and exit status.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/error.h"

namespace skelvane {

// Parses the global flags and runs the command the first remaining argument names.
sv::Error run(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
// Prints what the user must see of err and returns the exit status.
int exitCode(app& a, const sv::Error& err);
// The state directory: XDG_CONFIG_HOME/skelvane, else HOME/.config/skelvane.
sv::Result<std::string> defaultConfigDir(
    const std::function<std::string(std::string_view)>& getenv);
// The hint for a service error code, or empty.
std::string hintFor(std::string_view code);
// The process entry: runs the program and returns its exit status.
int mainEntry(int argc, char** argv);

}  // namespace skelvane
