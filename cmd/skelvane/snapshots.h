// Snapshots: saved copies of a sandbox.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/error.h"
#include "pkg/skelvaneapi/snapshots.h"

namespace skelvane {

// Bytes with a binary unit: "512 B", "1.5 KiB", "2.0 GiB".
std::string formatBytes(int64_t bytes);

// The first snapshot in list order whose ID or name is ref.
sv::Result<skelvaneapi::Snapshot> resolveSnapshot(const std::vector<skelvaneapi::Snapshot>& list,
                                                  const std::string& ref);

}  // namespace skelvane
