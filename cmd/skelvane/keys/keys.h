// The keys command: API keys for programs, CI and agents, managed from a sign-in.
#pragma once

#include <string>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/error.h"

namespace skelvane {

// keys create|new, keys ls|list, keys rm|revoke.
sv::Error cmdKeys(app& a, const sv::Context& ctx, const std::string& word,
                  const std::vector<std::string>& args);

}  // namespace skelvane
