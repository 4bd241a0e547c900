// Showing and judging the operations that sandbox changes answer with.
#pragma once

#include <string>
#include <string_view>

#include "internal/error.h"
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

}  // namespace skelvane
