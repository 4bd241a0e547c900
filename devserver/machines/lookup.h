// Finding the caller's sandbox that a /v1/machines/{id}/... request names, for the endpoints
// that reach into it.
#pragma once

#include <cstdint>
#include <string_view>

#include "devserver/http/exchange.h"
#include "devserver/machines/records.h"
#include "internal/error.h"

namespace devserver {

struct State;
class SandboxFiles;

// The user's sandbox named by the path's first group, or the 404. Reads add nothing.
Outcome<const MachineRecord*> findSandbox(const State& st, int64_t userId, const Request& req);
// The same, to change.
Outcome<MachineRecord*> findSandboxToChange(State& st, int64_t userId, const Request& req);
// findSandbox, and then 409 machine_not_running ("sandbox web is stopped; start it before
// WHAT") unless it runs.
Outcome<const MachineRecord*> runningSandbox(const State& st, int64_t userId, const Request& req,
                                             std::string_view what);

// Gives m its first files when it has none (a sandbox set up through /_dev/).
sv::Error ensureFiles(const MachineRecord& m, const SandboxFiles& files);

}  // namespace devserver
