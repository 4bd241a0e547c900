// Wire records of the operator's storage report: object storage, garbage collection, the
// background jobs' last runs and the usage totals. A job's counters are whatever JSON the
// service sends, carried as received, so this header compiles the JSON library: client.h
// only names AdminStorage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/record.h"
#include "internal/record_fields.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/types.h"

namespace skelvaneapi {

struct GCSettings {
  bool DryRun = false;  // deletes nothing
  int64_t IntervalHours = 0;
  int64_t GraceHours = 0;
};

// The last run of one background job.
struct JobRun {
  std::string Job{};
  sv::Time StartedAt{};
  sv::Time FinishedAt{};
  std::string Error{};  // empty: it succeeded
  sv::json::Raw Stats{};
};

struct UsageTotals {
  std::optional<sv::Time> ComputedAt{};  // absent: never computed
  int64_t Users = 0;
  int64_t LogicalBytes = 0;
  int64_t StoredBytes = 0;
  int64_t ExclusiveBytes = 0;
  std::optional<int64_t> BucketChunkBytes{};
};

// The object-storage client's counters since the service started.
struct ObjectClientStats {
  int64_t Requests = 0;
  int64_t Retries = 0;
  int64_t Failures = 0;
  int64_t Timeouts = 0;
  int64_t BytesUp = 0;
  int64_t BytesDown = 0;
};

struct StoragePool {
  std::string Pool{};
  std::string Endpoint{};
  std::string Bucket{};
  std::string Prefix{};
  std::optional<ObjectClientStats> Client{};
};

struct AdminStorage {
  bool Configured = false;
  std::string Endpoint{};  // where snapshots are stored: S3 endpoint, bucket and key prefix
  std::string Bucket{};
  std::string Prefix{};
  GCSettings GC{};
  std::vector<JobRun> Jobs{};
  UsageTotals Usage{};
  std::optional<ObjectClientStats> Client{};
  std::vector<StoragePool> Pools{};
};

}  // namespace skelvaneapi

template <>
struct sv::json::Fields<skelvaneapi::GCSettings> {
  using T = skelvaneapi::GCSettings;
  static constexpr auto list =
      std::make_tuple(field("dryRun", &T::DryRun), field("intervalHours", &T::IntervalHours),
                      field("graceHours", &T::GraceHours));
};

template <>
struct sv::json::Fields<skelvaneapi::JobRun> {
  using T = skelvaneapi::JobRun;
  static constexpr auto list = std::make_tuple(
      field("job", &T::Job), field("startedAt", &T::StartedAt), field("finishedAt", &T::FinishedAt),
      field("error", &T::Error, omitEmpty), field("stats", &T::Stats));
};

template <>
struct sv::json::Fields<skelvaneapi::UsageTotals> {
  using T = skelvaneapi::UsageTotals;
  static constexpr auto list = std::make_tuple(
      field("computedAt", &T::ComputedAt), field("users", &T::Users),
      field("logicalBytes", &T::LogicalBytes), field("storedBytes", &T::StoredBytes),
      field("exclusiveBytes", &T::ExclusiveBytes), field("bucketChunkBytes", &T::BucketChunkBytes));
};

template <>
struct sv::json::Fields<skelvaneapi::ObjectClientStats> {
  using T = skelvaneapi::ObjectClientStats;
  static constexpr auto list =
      std::make_tuple(field("requests", &T::Requests), field("retries", &T::Retries),
                      field("failures", &T::Failures), field("timeouts", &T::Timeouts),
                      field("bytesUp", &T::BytesUp), field("bytesDown", &T::BytesDown));
};

template <>
struct sv::json::Fields<skelvaneapi::StoragePool> {
  using T = skelvaneapi::StoragePool;
  static constexpr auto list = std::make_tuple(
      field("pool", &T::Pool), field("endpoint", &T::Endpoint), field("bucket", &T::Bucket),
      field("prefix", &T::Prefix, omitEmpty), field("client", &T::Client));
};

template <>
struct sv::json::Fields<skelvaneapi::AdminStorage> {
  using T = skelvaneapi::AdminStorage;
  static constexpr auto list = std::make_tuple(
      field("configured", &T::Configured), field("endpoint", &T::Endpoint, omitEmpty),
      field("bucket", &T::Bucket, omitEmpty), field("prefix", &T::Prefix, omitEmpty),
      field("gc", &T::GC), field("jobs", &T::Jobs), field("usage", &T::Usage),
      field("client", &T::Client), field("pools", &T::Pools, omitEmpty));
};
