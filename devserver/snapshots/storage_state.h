// The snapshot store as operators see it: the host pool each snapshot is kept in, the runs of
// the store's background jobs, the usage totals the last usage run computed, and the counters
// of the store's client. Plain state, changed only under the store's lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devserver/snapshots/storage_records.h"

namespace devserver {

// The store keeps files in chunks of this size; a copy between pools copies whole chunks.
inline constexpr int64_t kChunkBytes = int64_t{4} << 20;

inline int64_t chunksOf(int64_t bytes) {
  return (bytes + kChunkBytes - 1) / kChunkBytes;
}

struct StorageState {
  std::map<std::string, std::string> snapshotPools;  // by snapshot ID; absent: the default pool
  std::vector<JobRunRecord> jobs;                    // the last run of each job
  UsageTotalsRecord usage;                           // computedAt null until a usage run
  std::map<int64_t, int64_t> storedBytes;            // by user, as of the last usage run
  ObjectClientStatsRecord client;
};

}  // namespace devserver
