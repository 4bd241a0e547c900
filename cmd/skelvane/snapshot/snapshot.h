// Snapshots: saved copies of a sandbox, made, listed and removed.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/error.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/snapshots.h"

namespace skelvane {

// The snapshot command: save, ls, files, rm. image and images are its deprecated names and say so.
// word is the command word the user typed.
sv::Error cmdSnapshot(app& a, const sv::Context& ctx, const std::string& word,
                      const std::vector<std::string>& args);
sv::Error snapshotSave(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error snapshotList(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error snapshotRemove(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
// The snapshot's saved root file system, shown as files shows a sandbox's.
sv::Error snapshotFiles(app& a, const sv::Context& ctx, const std::vector<std::string>& args);

// Every snapshot of the user.
sv::Result<std::vector<skelvaneapi::Snapshot>> listSnapshots(app& a, const sv::Context& ctx);
// The first snapshot in list order whose ID or name is ref.
sv::Result<skelvaneapi::Snapshot> resolveSnapshot(const std::vector<skelvaneapi::Snapshot>& list,
                                                  const std::string& ref);
// Sandbox ID to name for all of the user's sandboxes; empty when the listing fails.
std::map<std::string, std::string> machineNames(app& a, const sv::Context& ctx);

// The word a snapshot status is shown as: "" and ready are "Ready", pending is "Saving".
std::string snapshotStatus(std::string_view status);
// The NAME, STATUS, TEMPLATE, DISK SIZE, FROM, CREATED table. names maps sandbox IDs to names
// for FROM (may be empty); creation times are shown against now.
void writeSnapshotTable(std::ostream& out, const std::vector<skelvaneapi::Snapshot>& snapshots,
                        const std::map<std::string, std::string>& names, const sv::Time& now);

}  // namespace skelvane
