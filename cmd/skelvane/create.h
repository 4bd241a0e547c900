// Making a new sandbox.
#pragma once

#include <string>
#include <vector>

#include "cmd/skelvane/app.h"
#include "internal/context.h"
#include "internal/error.h"
#include "pkg/skelvaneapi/machines.h"

namespace skelvane {

// What makes two creates the same request: the name, what it starts from, the sizes and every
// option the request carries.
std::string createFingerprint(const skelvaneapi::CreateMachineRequest& req);

sv::Error cmdCreate(app& a, const sv::Context& ctx, const std::vector<std::string>& args);

}  // namespace skelvane
