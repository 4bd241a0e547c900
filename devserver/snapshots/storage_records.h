// The records of /v1/admin/storage: the snapshot store, its jobs and its usage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/record.h"
#include "internal/time.h"

namespace devserver {

// Only reported: storageRecord fills it with fixed values, a dry run with 24 and 72 hours.
struct GCSettingsRecord {
  bool dryRun = false;
  int64_t intervalHours = 0;
  int64_t graceHours = 0;
};

// The latest run of one job. runStorageJob overwrites the entry with the same job name, so the
// list does not grow with repeated runs.
struct JobRunRecord {
  std::string job;
  sv::Time startedAt;
  sv::Time finishedAt;
  // Empty after a run that succeeded, and then left out of the JSON.
  std::string error;
  // Raw JSON because the counters differ by job: users, snapshots and storedBytes for usage, but
  // orphans, orphanBytes and deleted for gc. A failed run sets none.
  sv::json::Raw stats;
};

// Replaced whole by each successful usage run; a failed one leaves the earlier totals standing.
struct UsageTotalsRecord {
  // Without a value until a usage run succeeds, which tells totals never computed from real zeros.
  std::optional<sv::Time> computedAt;
  int64_t users = 0;
  // The sum of disk sizes, not of file sizes: a 10 GiB root with a 2 GiB data disk adds 12 GiB
  // here, whatever its files add to storedBytes.
  int64_t logicalBytes = 0;
  int64_t storedBytes = 0;
  int64_t exclusiveBytes = 0;
  std::optional<int64_t> bucketChunkBytes;
};

// A usage run adds one request per snapshot, a gc run adds one in all, and a run told to fail adds
// one failure.
struct ObjectClientStatsRecord {
  int64_t requests = 0;
  int64_t retries = 0;
  int64_t failures = 0;
  int64_t timeouts = 0;
  int64_t bytesUp = 0;
  int64_t bytesDown = 0;
};

// One for each distinct, non-empty pool name among the hosts. Its bucket is the main name plus the
// pool: "a" gives "skelvane-devserver-a".
struct StoragePoolRecord {
  std::string pool;
  std::string endpoint;
  std::string bucket;
  std::string prefix;
  std::optional<ObjectClientStatsRecord> client;
};

struct AdminStorageRecord {
  bool configured = false;
  std::string endpoint;
  std::string bucket;
  std::string prefix;
  GCSettingsRecord gc;
  std::vector<JobRunRecord> jobs;
  UsageTotalsRecord usage;
  std::optional<ObjectClientStatsRecord> client;
  std::vector<StoragePoolRecord> pools;
};

}  // namespace devserver

template <>
struct sv::json::Fields<devserver::GCSettingsRecord> {
  using T = devserver::GCSettingsRecord;
  static constexpr auto list =
      std::make_tuple(field("dryRun", &T::dryRun), field("intervalHours", &T::intervalHours),
                      field("graceHours", &T::graceHours));
};

template <>
struct sv::json::Fields<devserver::JobRunRecord> {
  using T = devserver::JobRunRecord;
  static constexpr auto list = std::make_tuple(
      field("job", &T::job), field("startedAt", &T::startedAt), field("finishedAt", &T::finishedAt),
      field("error", &T::error, omitEmpty), field("stats", &T::stats));
};

template <>
struct sv::json::Fields<devserver::UsageTotalsRecord> {
  using T = devserver::UsageTotalsRecord;
  static constexpr auto list = std::make_tuple(
      field("computedAt", &T::computedAt), field("users", &T::users),
      field("logicalBytes", &T::logicalBytes), field("storedBytes", &T::storedBytes),
      field("exclusiveBytes", &T::exclusiveBytes), field("bucketChunkBytes", &T::bucketChunkBytes));
};

template <>
struct sv::json::Fields<devserver::ObjectClientStatsRecord> {
  using T = devserver::ObjectClientStatsRecord;
  static constexpr auto list =
      std::make_tuple(field("requests", &T::requests), field("retries", &T::retries),
                      field("failures", &T::failures), field("timeouts", &T::timeouts),
                      field("bytesUp", &T::bytesUp), field("bytesDown", &T::bytesDown));
};

template <>
struct sv::json::Fields<devserver::StoragePoolRecord> {
  using T = devserver::StoragePoolRecord;
  static constexpr auto list = std::make_tuple(
      field("pool", &T::pool), field("endpoint", &T::endpoint), field("bucket", &T::bucket),
      field("prefix", &T::prefix, omitEmpty), field("client", &T::client));
};

template <>
struct sv::json::Fields<devserver::AdminStorageRecord> {
  using T = devserver::AdminStorageRecord;
  // Empty strings and an empty pools list are dropped from the JSON, while jobs has no omitEmpty
  // and keeps its key.
  static constexpr auto list = std::make_tuple(
      field("configured", &T::configured), field("endpoint", &T::endpoint, omitEmpty),
      field("bucket", &T::bucket, omitEmpty), field("prefix", &T::prefix, omitEmpty),
      field("gc", &T::gc), field("jobs", &T::jobs), field("usage", &T::usage),
      field("client", &T::client), field("pools", &T::pools, omitEmpty));
};
