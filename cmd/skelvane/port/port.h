// Public ports: an HTTP service in a sandbox reachable at a public HTTPS URL.
#pragma once

#include <string>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/error.h"

namespace skelvane {

// port (and ports): publish, ls (list), unpublish, setup.
sv::Error cmdPort(app& a, const sv::Context& ctx, const std::string& word,
                  const std::vector<std::string>& args);
// The published ports of the one sandbox in args, or of all the user's sandboxes.
sv::Error portList(app& a, const sv::Context& ctx, const std::vector<std::string>& args, bool json);

}  // namespace skelvane
