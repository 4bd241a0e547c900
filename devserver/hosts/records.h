// The records of /v1/admin/hosts: the hosts sandboxes are placed on, their reports and
// drains.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/record.h"
#include "internal/time.h"

namespace devserver {

// Figures sampled for one report. The optional ones tell "not measured" apart from a measured
// zero; hostRecord leaves swapUsedBytes and oomKills at 0.
struct HostLoadRecord {
  sv::Time sampledAt;
  std::optional<double> cpuBusy;
  double load1 = 0;
  uint64_t memTotalBytes = 0;
  // The report's freeMemMiB in bytes, so the two agree.
  uint64_t memAvailableBytes = 0;
  uint64_t swapUsedBytes = 0;
  std::optional<double> psiCpuSome60;
  // Worked out as used memory over total: an empty host of 262144 MiB uses 4096 and shows 0.02.
  std::optional<double> psiMemorySome60;
  std::optional<double> psiIoSome60;
  uint64_t oomKills = 0;
  uint64_t vmMemoryMaxBytes = 0;
};

// What a host says about itself. hostRecord fills it from the same Host and load as the enclosing
// record, so the figures that appear in both match.
struct HostReportRecord {
  std::string hostname;
  std::string kernelRelease;
  std::string cpuModel;
  std::string cpuClass;
  int64_t vcpus = 0;
  int64_t memMiB = 0;
  int64_t freeMemMiB = 0;
  // Disks of stopped sandboxes are taken off as well, and the result does not go below 0.
  int64_t dataFreeGiB = 0;
  int64_t dataTotalGiB = 0;
  // How many more sandboxes of the default template's size fit into the unreserved CPUs and
  // memory.
  int64_t freeSlots = 0;
  std::string kernelSha256;
  std::string firecrackerVersion;
  int64_t machines = 0;
  // The whole catalogue, while templatesLocal has just those used by sandboxes placed here, sorted
  // and without repeats.
  std::vector<std::string> templates;
  std::vector<std::string> templatesLocal;
  bool objectStore = false;
  std::optional<HostLoadRecord> load;
};

// One host as operators see it. report and reportedAt are set together, or both stay unset when
// the host has never reported.
struct AdminHostRecord {
  std::string name;
  std::string address;
  bool configured = false;
  bool configDisabled = false;
  bool enrolled = false;
  std::string cpuClass;
  std::string pool;
  std::string poolMismatch;
  bool enabled = false;
  std::optional<HostReportRecord> report;
  std::optional<sv::Time> reportedAt;
  // True once the last report is more than 120 seconds old; at exactly 120 it is still false.
  bool stale = false;
  // Includes stopped and suspended sandboxes, which the reserved figures below leave out.
  int64_t machines = 0;
  int64_t vcpus = 0;
  int64_t memMiB = 0;
  int64_t maxVCPUs = 0;
  int64_t maxMemMiB = 0;
  // When unset, the maximum serves as the limit for free slots.
  std::optional<int64_t> allocatableVCPUs;
  std::optional<int64_t> allocatableMemMiB;
  int64_t reservedVCPUs = 0;
  int64_t reservedMemMiB = 0;
};

// Filled by position as {machine, error}. Both are strings, so swapping the members would still
// compile but mix up the values.
struct DrainFailureRecord {
  std::string machine;
  std::string error;
};

// A drain as it stands when read: total is fixed at the start, remaining is counted afresh. A host
// never drained shows "idle" and zeros.
struct HostDrainRecord {
  std::string host;
  std::string state;
  int64_t total = 0;
  int64_t moved = 0;
  int64_t remaining = 0;
  std::vector<DrainFailureRecord> failed;
};

}  // namespace devserver

template <>
struct sv::json::Fields<devserver::HostLoadRecord> {
  using T = devserver::HostLoadRecord;
  // A new member is written out only once it is listed here. The pressure figures are left out
  // when the host's kernel has none.
  static constexpr auto list = std::make_tuple(
      field("sampledAt", &T::sampledAt), field("cpuBusy", &T::cpuBusy, omitEmpty),
      field("load1", &T::load1), field("memTotalBytes", &T::memTotalBytes),
      field("memAvailableBytes", &T::memAvailableBytes), field("swapUsedBytes", &T::swapUsedBytes),
      field("psiCpuSome60", &T::psiCpuSome60, omitEmpty),
      field("psiMemorySome60", &T::psiMemorySome60, omitEmpty),
      field("psiIoSome60", &T::psiIoSome60, omitEmpty), field("oomKills", &T::oomKills),
      field("vmMemoryMaxBytes", &T::vmMemoryMaxBytes, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::HostReportRecord> {
  using T = devserver::HostReportRecord;
  // The key is a string of its own, so renaming a member leaves the JSON unchanged.
  static constexpr auto list = std::make_tuple(
      field("hostname", &T::hostname), field("kernelRelease", &T::kernelRelease),
      field("cpuModel", &T::cpuModel), field("cpuClass", &T::cpuClass, omitEmpty),
      field("vcpus", &T::vcpus), field("memMiB", &T::memMiB), field("freeMemMiB", &T::freeMemMiB),
      field("dataFreeGiB", &T::dataFreeGiB), field("dataTotalGiB", &T::dataTotalGiB, omitEmpty),
      field("freeSlots", &T::freeSlots), field("kernelSha256", &T::kernelSha256),
      field("firecrackerVersion", &T::firecrackerVersion, omitEmpty),
      field("machines", &T::machines), field("templates", &T::templates),
      field("templatesLocal", &T::templatesLocal), field("objectStore", &T::objectStore),
      field("load", &T::load, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::AdminHostRecord> {
  using T = devserver::AdminHostRecord;
  // report and reportedAt lack omitEmpty, unlike cpuClass or pool, so their keys stay for a host
  // that has not reported.
  static constexpr auto list = std::make_tuple(
      field("name", &T::name), field("address", &T::address), field("configured", &T::configured),
      field("configDisabled", &T::configDisabled), field("enrolled", &T::enrolled),
      field("cpuClass", &T::cpuClass, omitEmpty), field("pool", &T::pool, omitEmpty),
      field("poolMismatch", &T::poolMismatch, omitEmpty), field("enabled", &T::enabled),
      field("report", &T::report), field("reportedAt", &T::reportedAt), field("stale", &T::stale),
      field("machines", &T::machines), field("vcpus", &T::vcpus), field("memMiB", &T::memMiB),
      field("maxVCPUs", &T::maxVCPUs), field("maxMemMiB", &T::maxMemMiB),
      field("allocatableVCPUs", &T::allocatableVCPUs),
      field("allocatableMemMiB", &T::allocatableMemMiB), field("reservedVCPUs", &T::reservedVCPUs),
      field("reservedMemMiB", &T::reservedMemMiB));
};

template <>
struct sv::json::Fields<devserver::DrainFailureRecord> {
  using T = devserver::DrainFailureRecord;
  static constexpr auto list =
      std::make_tuple(field("machine", &T::machine), field("error", &T::error));
};

template <>
struct sv::json::Fields<devserver::HostDrainRecord> {
  using T = devserver::HostDrainRecord;
  // failed is listed without omitEmpty, so its key is there for a drain without failures too.
  static constexpr auto list = std::make_tuple(
      field("host", &T::host), field("state", &T::state), field("total", &T::total),
      field("moved", &T::moved), field("remaining", &T::remaining), field("failed", &T::failed));
};
