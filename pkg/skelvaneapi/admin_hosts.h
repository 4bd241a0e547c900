// Wire records of the operator interface for hosts: their reports, scheduling and drains.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/record_fields.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/types.h"

namespace skelvaneapi {

// A host's load as it sampled it. Pressure-stall averages are over 60 seconds.
struct HostLoadReport {
  sv::Time SampledAt{};
  std::optional<double> CPUBusy{};  // share of the CPUs, 0 to 1
  double Load1 = 0;
  uint64_t MemTotalBytes = 0;
  uint64_t MemAvailableBytes = 0;
  uint64_t SwapUsedBytes = 0;
  // Optional, like the two below, so that a missing pressure figure stays distinct from a measured
  // 0.
  std::optional<double> PSICPUSome60{};
  std::optional<double> PSIMemorySome60{};
  std::optional<double> PSIIOSome60{};
  uint64_t OOMKills = 0;
  // Left out of the JSON at 0, unlike the other byte counts here.
  uint64_t VMMemoryMaxBytes = 0;
};

// What a host last said about itself.
struct HostReport {
  std::string Hostname{};
  std::string KernelRelease{};
  std::string CPUModel{};
  std::string CPUClass{};
  int64_t VCPUs = 0;
  int64_t MemMiB = 0;
  int64_t FreeMemMiB = 0;
  int64_t DataFreeGiB = 0;
  int64_t DataTotalGiB = 0;  // 0: not reported
  int64_t FreeSlots = 0;     // sandboxes the host can still take
  std::string KernelSHA256{};
  std::string FirecrackerVersion{};
  int64_t Machines = 0;
  std::vector<std::string> Templates{};
  std::vector<std::string> TemplatesLocal{};
  bool ObjectStore = false;
  // None when the report came without a load sample.
  std::optional<HostLoadReport> Load{};
};

// One host as the service describes it: its configuration, its enrolment, its scheduling switch
// and its last report. ListHosts returns these, and SetHostEnabled returns the one it changed.
struct AdminHost {
  std::string Name{};
  std::string Address{};
  bool Configured = false;      // listed in the server's server.json
  bool ConfigDisabled = false;  // server.json turns it off, whatever Enabled says
  bool Enrolled = false;
  std::string CPUClass{};
  std::string Pool{};
  std::string PoolMismatch{};  // the service's words, when the host's pool does not match
  bool Enabled = false;        // new sandboxes may be placed here
  // None when there is no report, so test it before reading; it is written as null, not left out.
  std::optional<HostReport> Report{};
  std::optional<sv::Time> ReportedAt{};
  bool Stale = false;
  // Separate from the fields of the same name inside Report, which hold the host's own account;
  // the two can differ.
  int64_t Machines = 0;
  int64_t VCPUs = 0;
  int64_t MemMiB = 0;
  int64_t MaxVCPUs = 0;
  int64_t MaxMemMiB = 0;
  // None is not 0: a 0 says that nothing can be allocated, none that no figure was given. The same
  // holds for the memory figure below.
  std::optional<int64_t> AllocatableVCPUs{};
  std::optional<int64_t> AllocatableMemMiB{};
  int64_t ReservedVCPUs = 0;
  int64_t ReservedMemMiB = 0;
};

// The envelope around the host list; ListHosts hands out only its Hosts.
struct AdminHostList {
  std::vector<AdminHost> Hosts{};
};

// The PATCH body that SetHostEnabled fills from its enabled argument.
struct UpdateHostRequest {
  bool Enabled = false;  // always sent
};

// An entry of HostDrain::Failed, pairing a sandbox with the error that belongs to it.
struct DrainFailure {
  std::string Machine{};  // sandbox ID
  std::string Error{};
};

// A drain's progress. State is draining while it runs, idle when there is none, failed when
// it ended with failures; anything else means it finished.
struct HostDrain {
  std::string Host{};
  std::string State{};
  int64_t Total = 0;
  int64_t Moved = 0;
  int64_t Remaining = 0;
  // Entries can be present in any state, so read State, not this list, to learn whether the drain
  // has ended.
  std::vector<DrainFailure> Failed{};
};

}  // namespace skelvaneapi

// Ties JSON keys to members for the record code. A member added to the struct also needs an entry
// here to take part in the JSON.
template <>
struct sv::json::Fields<skelvaneapi::HostLoadReport> {
  using T = skelvaneapi::HostLoadReport;
  // Keys are spelled by hand because they do not follow from the member names: PSICPUSome60 is
  // "psiCpuSome60". The optional figures carry omitEmpty, so a missing one leaves no key behind.
  static constexpr auto list = std::make_tuple(
      field("sampledAt", &T::SampledAt), field("cpuBusy", &T::CPUBusy, omitEmpty),
      field("load1", &T::Load1), field("memTotalBytes", &T::MemTotalBytes),
      field("memAvailableBytes", &T::MemAvailableBytes), field("swapUsedBytes", &T::SwapUsedBytes),
      field("psiCpuSome60", &T::PSICPUSome60, omitEmpty),
      field("psiMemorySome60", &T::PSIMemorySome60, omitEmpty),
      field("psiIoSome60", &T::PSIIOSome60, omitEmpty), field("oomKills", &T::OOMKills),
      field("vmMemoryMaxBytes", &T::VMMemoryMaxBytes, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::HostReport> {
  using T = skelvaneapi::HostReport;
  // dataTotalGiB is dropped at 0, which stands for not reported, while freeSlots is written even
  // at 0, because a full host is a real answer.
  static constexpr auto list = std::make_tuple(
      field("hostname", &T::Hostname), field("kernelRelease", &T::KernelRelease),
      field("cpuModel", &T::CPUModel), field("cpuClass", &T::CPUClass, omitEmpty),
      field("vcpus", &T::VCPUs), field("memMiB", &T::MemMiB), field("freeMemMiB", &T::FreeMemMiB),
      field("dataFreeGiB", &T::DataFreeGiB), field("dataTotalGiB", &T::DataTotalGiB, omitEmpty),
      field("freeSlots", &T::FreeSlots), field("kernelSha256", &T::KernelSHA256),
      field("firecrackerVersion", &T::FirecrackerVersion, omitEmpty),
      field("machines", &T::Machines), field("templates", &T::Templates),
      field("templatesLocal", &T::TemplatesLocal), field("objectStore", &T::ObjectStore),
      field("load", &T::Load, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::AdminHost> {
  using T = skelvaneapi::AdminHost;
  // report, reportedAt and the two allocatable figures have no omitEmpty, so their keys stay with
  // null when there is no value; cpuClass, pool and poolMismatch vanish when empty.
  static constexpr auto list = std::make_tuple(
      field("name", &T::Name), field("address", &T::Address), field("configured", &T::Configured),
      field("configDisabled", &T::ConfigDisabled), field("enrolled", &T::Enrolled),
      field("cpuClass", &T::CPUClass, omitEmpty), field("pool", &T::Pool, omitEmpty),
      field("poolMismatch", &T::PoolMismatch, omitEmpty), field("enabled", &T::Enabled),
      field("report", &T::Report), field("reportedAt", &T::ReportedAt), field("stale", &T::Stale),
      field("machines", &T::Machines), field("vcpus", &T::VCPUs), field("memMiB", &T::MemMiB),
      field("maxVCPUs", &T::MaxVCPUs), field("maxMemMiB", &T::MaxMemMiB),
      field("allocatableVCPUs", &T::AllocatableVCPUs),
      field("allocatableMemMiB", &T::AllocatableMemMiB), field("reservedVCPUs", &T::ReservedVCPUs),
      field("reservedMemMiB", &T::ReservedMemMiB));
};

template <>
struct sv::json::Fields<skelvaneapi::AdminHostList> {
  static constexpr auto list = std::make_tuple(field("hosts", &skelvaneapi::AdminHostList::Hosts));
};

template <>
struct sv::json::Fields<skelvaneapi::UpdateHostRequest> {
  // omitEmpty must stay off: false is the value that turns a host off, and dropping it would send
  // an object that asks for nothing.
  static constexpr auto list =
      std::make_tuple(field("enabled", &skelvaneapi::UpdateHostRequest::Enabled));
};

template <>
struct sv::json::Fields<skelvaneapi::DrainFailure> {
  using T = skelvaneapi::DrainFailure;
  static constexpr auto list =
      std::make_tuple(field("machine", &T::Machine), field("error", &T::Error));
};

template <>
struct sv::json::Fields<skelvaneapi::HostDrain> {
  using T = skelvaneapi::HostDrain;
  // The counts and the failure list are written even when zero or empty, so an idle drain still
  // shows every key.
  static constexpr auto list = std::make_tuple(
      field("host", &T::Host), field("state", &T::State), field("total", &T::Total),
      field("moved", &T::Moved), field("remaining", &T::Remaining), field("failed", &T::Failed));
};
