// Finding a sandbox by the ID or name a user typed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "pkg/skelvaneapi/machines.h"

namespace skelvane {

// Whether ref may be asked for directly: a sandbox ID, or a plain lower-case name of up to
// 63 characters. Anything else is only looked up in the list, never sent as a path.
bool isDirectReference(std::string_view ref);
// The sandbox of the list with this ID, else the one with this name; several of that name
// or none is an error.
sv::Result<skelvaneapi::Machine> resolveMachine(const std::vector<skelvaneapi::Machine>& machines,
                                                const std::string& ref);
// Every sandbox of the user.
sv::Result<std::vector<skelvaneapi::Machine>> listMachines(app& a, const sv::Context& ctx);
// The sandbox a user's ID or name means: asked for directly when the reference allows it,
// else (or when that finds nothing) looked up in the whole list.
sv::Result<skelvaneapi::Machine> resolve(app& a, const sv::Context& ctx, const std::string& ref);
// The sandbox an ID or name means, looked up in the whole list.
sv::Result<skelvaneapi::Machine> resolveListed(app& a, const sv::Context& ctx,
                                               const std::string& ref);
// The name of the snapshot the sandbox was created from; empty when there is none or it
// cannot be fetched.
std::string snapshotName(app& a, const sv::Context& ctx, const skelvaneapi::Machine& m);

}  // namespace skelvane
