// The mutation driver: a sandbox change sent under a kept idempotency key and followed to its
// end, and how its operations are shown and judged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/error.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/operation.h"

namespace skelvane {

// "queued", "running (booting)", "succeeded": the phase only while in progress.
std::string opStatus(const skelvaneapi::Operation& op);
// opStatus, or a friendlier line while a snapshot is being fetched for the sandbox.
std::string opDisplay(const skelvaneapi::Operation& op);
// "Starting web"; the sandbox ID when no name is known.
std::string opLabel(const skelvaneapi::Operation& op, const std::string& name);
std::string lowerFirst(std::string_view s);
// The error a failed operation ends its command with; none for any other state.
sv::Error opError(const skelvaneapi::Operation& op, const std::string& label);

// Sends a change with the idempotency key it is given.
using MutationRequest =
    std::function<sv::Result<skelvaneapi::Operation>(skelvaneapi::Client&, const std::string& key)>;
// Sends the change under the key kept for fingerprint, then waits for its operation unless
// noWait. last receives the last operation known, even when an error is returned.
sv::Error mutate(app& a, const sv::Context& ctx, const std::string& fingerprint,
                 const std::string& name, bool noWait, const MutationRequest& request,
                 skelvaneapi::Operation* last = nullptr);
// Prints the sandbox an operation left as a one-row table, reading it when the operation
// does not carry it.
sv::Result<skelvaneapi::Machine> printMachineAfter(app& a, const sv::Context& ctx,
                                                   const skelvaneapi::Operation& op);

}  // namespace skelvane
