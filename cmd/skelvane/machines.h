// Sandboxes by ID or name, the sandbox list and detail view, and the templates.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/app.h"
#include "internal/context.h"
#include "internal/error.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/machines.h"

namespace skelvane {

// Whether ref may be asked for directly: a sandbox ID, or a plain lower-case name of up to
// 63 characters. Anything else is only looked up in the list, never sent as a path.
bool isDirectReference(std::string_view ref);

// "4vcpu/8192MiB/20GiB", with "/root 10GiB" when a root disk size is given.
std::string specString(const skelvaneapi::MachineSpec& spec);

// The NAME, STATE, TEMPLATE, CREATED table; creation times are shown against now.
void writeMachineTable(std::ostream& out, const std::vector<skelvaneapi::Machine>& machines,
                       const sv::Time& now);

// The sandbox of the list with this ID, else the one with this name; several of that name
// or none is an error.
sv::Result<skelvaneapi::Machine> resolveMachine(const std::vector<skelvaneapi::Machine>& machines,
                                                const std::string& ref);

// The labelled lines of one sandbox; snapshotName (may be empty) is the snapshot it came from.
void writeMachineDetail(std::ostream& out, const skelvaneapi::Machine& m,
                        const std::string& snapshotName, const sv::Time& now);

sv::Error cmdTemplates(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
// ls and list.
sv::Error cmdList(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdGet(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
// start, stop, suspend (also pause), resume and rm; verb is the first of each.
sv::Error cmdLifecycle(app& a, const sv::Context& ctx, const std::string& verb,
                       const std::vector<std::string>& args);

}  // namespace skelvane
