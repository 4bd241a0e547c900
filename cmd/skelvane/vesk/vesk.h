// vesk: one-time runtime connections to a sandbox.
#pragma once

#include <string>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/error.h"

namespace skelvane {

// vesk connect: a one-time runtime connection for a sandbox, printed as JSON.
sv::Error cmdVesk(app& a, const sv::Context& ctx, const std::string& word,
                  const std::vector<std::string>& args);

}  // namespace skelvane
