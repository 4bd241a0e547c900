// Snapshots (saved copies of a sandbox), and the resize and usage commands.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/skelvane/app.h"
#include "internal/context.h"
#include "internal/error.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/machines.h"
#include "pkg/skelvaneapi/snapshots.h"

namespace skelvane {

// Bytes with a binary unit: "512 B", "1.5 KiB", "2.0 GiB".
std::string formatBytes(int64_t bytes);

// The first snapshot in list order whose ID or name is ref.
sv::Result<skelvaneapi::Snapshot> resolveSnapshot(const std::vector<skelvaneapi::Snapshot>& list,
                                                  const std::string& ref);

// The word a snapshot status is shown as: "" and ready are "Ready", pending is "Saving".
std::string snapshotStatus(std::string_view status);

// The NAME, STATUS, TEMPLATE, DISK SIZE, FROM, CREATED table. names maps sandbox IDs to names
// for FROM (may be empty); creation times are shown against now.
void writeSnapshotTable(std::ostream& out, const std::vector<skelvaneapi::Snapshot>& snapshots,
                        const std::map<std::string, std::string>& names, const sv::Time& now);

// The snapshot command: save, ls, rm. image and images are its deprecated names and say so.
// word is the command word the user typed.
sv::Error cmdSnapshot(app& a, const sv::Context& ctx, const std::string& word,
                      const std::vector<std::string>& args);

// Grows a sandbox's disks; wrong use prints the admin help.
sv::Error cmdResize(app& a, const sv::Context& ctx, const std::vector<std::string>& args);

// The user's counts, storage and limits.
sv::Error cmdUsage(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
// The labelled lines of the usage view, then a storage warning when one is due.
sv::Error writeUsage(std::ostream& out, const skelvaneapi::Usage& u, const sv::Time& now);

}  // namespace skelvane
