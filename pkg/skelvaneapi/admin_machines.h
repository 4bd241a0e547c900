// Wire records of the operator interface for every user's sandboxes, their operations, the
// SSH gateway's connections and moves between host pools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/record_fields.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/machines.h"
#include "pkg/skelvaneapi/operation.h"
#include "pkg/skelvaneapi/publicports.h"
#include "pkg/skelvaneapi/types.h"

namespace skelvaneapi {

// A sandbox's last resource sample.
struct AdminMachineUsage {
  sv::Time SampledAt{};
  std::optional<double> CPUCores{};
  uint64_t MemoryBytes = 0;
  uint64_t RSSBytes = 0;
  std::optional<bool> Balloon{};
};

struct AdminMachine {
  skelvaneapi::Machine Machine{};
  int64_t OwnerID = 0;
  std::string OwnerLogin{};
  std::string OwnerName{};
  std::optional<std::string> Host{};  // absent: placed nowhere
  std::string Pool{};
  std::optional<skelvaneapi::Operation> Operation{};  // the active one
  std::optional<sv::Time> StateChangedAt{};
  std::optional<sv::Time> LastAccessAt{};  // absent: none recorded
  std::optional<sv::Time> IdleSuspendAt{};
  int64_t Snapshots = 0;
  int64_t PublicPorts = 0;
  std::optional<AdminMachineUsage> Usage{};
};

struct AdminMachineDetail : AdminMachine {
  std::vector<skelvaneapi::Operation> Operations{};
  std::vector<PublicPort> Ports{};
};

struct AdminMachineList {
  std::vector<AdminMachine> Machines{};
  int64_t Total = 0;
  int64_t Limit = 0;
  int64_t Offset = 0;
  // Every host and template the service knows of, for filters; absent ones are written null.
  std::optional<std::vector<std::string>> Hosts{};
  std::optional<std::vector<std::string>> Templates{};
};

// The query of a sandbox search: empty texts, an empty state list and numbers of 0 or less
// are left out.
struct AdminMachinesQuery {
  std::string Q{};
  std::vector<std::string> States{};
  std::string Host{};
  std::string Template{};
  std::string Owner{};  // a user ID or login
  std::string Sort{};
  std::string Order{};
  int64_t Limit = 0;
  int64_t Offset = 0;
};

// What stopping or suspending any user's sandbox queued and closed.
struct AdminMachineActionResult {
  skelvaneapi::Operation Operation{};
  int64_t ConnectionsClosed = 0;
};

struct AdminOperation {
  skelvaneapi::Operation Operation{};
  int64_t OwnerID = 0;
  std::string OwnerLogin{};
  std::string MachineName{};
  std::optional<std::string> LeaseOwner{};
  std::optional<sv::Time> LeaseUntil{};
  bool Stuck = false;  // queued or running for longer than the list's StuckMinutes
};

struct AdminOperationList {
  std::vector<AdminOperation> Operations{};
  int64_t StuckMinutes = 0;  // the threshold the service applied
};

// The query of the operation list: an empty state and numbers of 0 or less are left out.
struct AdminOperationsQuery {
  std::string State{};
  int64_t Limit = 0;
  int64_t StuckMinutes = 0;
};

// A live connection through the service's SSH gateway.
struct AdminConnection {
  std::string ID{};
  std::string GrantID{};
  std::string MachineID{};
  std::string MachineName{};
  int64_t OwnerID = 0;
  std::string OwnerLogin{};
  std::string RemoteAddr{};
  sv::Time Since{};
  int64_t BytesIn = 0;
  int64_t BytesOut = 0;
};

struct AdminConnectionList {
  std::vector<AdminConnection> Connections{};
};

struct MovePoolRequest {
  std::string Pool{};  // "default" names the default pool
  std::string Name{};  // of a copy; empty lets the service choose
};

struct MovePoolResult {
  std::string ID{};  // the moved sandbox or snapshot, or the new copy
  std::string Pool{};
  int64_t Chunks = 0;
  int64_t CopiedChunks = 0;
  int64_t CopiedBytes = 0;
};

}  // namespace skelvaneapi

template <>
struct sv::json::Fields<skelvaneapi::AdminMachineUsage> {
  using T = skelvaneapi::AdminMachineUsage;
  static constexpr auto list = std::make_tuple(
      field("sampledAt", &T::SampledAt), field("cpuCores", &T::CPUCores, omitEmpty),
      field("memoryBytes", &T::MemoryBytes, omitEmpty), field("rssBytes", &T::RSSBytes, omitEmpty),
      field("balloon", &T::Balloon, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::AdminMachine> {
  using T = skelvaneapi::AdminMachine;
  static constexpr auto list = std::make_tuple(
      field("machine", &T::Machine), field("ownerId", &T::OwnerID),
      field("ownerLogin", &T::OwnerLogin), field("ownerName", &T::OwnerName, omitEmpty),
      field("host", &T::Host), field("pool", &T::Pool, omitEmpty),
      field("operation", &T::Operation), field("stateChangedAt", &T::StateChangedAt, omitEmpty),
      field("lastAccessAt", &T::LastAccessAt), field("idleSuspendAt", &T::IdleSuspendAt, omitEmpty),
      field("snapshots", &T::Snapshots), field("publicPorts", &T::PublicPorts),
      field("usage", &T::Usage, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::AdminMachineDetail> {
  using T = skelvaneapi::AdminMachineDetail;
  static constexpr auto list = std::tuple_cat(
      embed<T>(Fields<skelvaneapi::AdminMachine>::list),
      std::make_tuple(field("operations", &T::Operations), field("ports", &T::Ports)));
};

template <>
struct sv::json::Fields<skelvaneapi::AdminMachineList> {
  using T = skelvaneapi::AdminMachineList;
  static constexpr auto list =
      std::make_tuple(field("machines", &T::Machines), field("total", &T::Total),
                      field("limit", &T::Limit, omitEmpty), field("offset", &T::Offset),
                      field("hosts", &T::Hosts), field("templates", &T::Templates));
};

template <>
struct sv::json::Fields<skelvaneapi::AdminMachineActionResult> {
  using T = skelvaneapi::AdminMachineActionResult;
  static constexpr auto list = std::make_tuple(field("operation", &T::Operation),
                                               field("connectionsClosed", &T::ConnectionsClosed));
};

template <>
struct sv::json::Fields<skelvaneapi::AdminOperation> {
  using T = skelvaneapi::AdminOperation;
  static constexpr auto list =
      std::make_tuple(field("operation", &T::Operation), field("ownerId", &T::OwnerID),
                      field("ownerLogin", &T::OwnerLogin), field("machineName", &T::MachineName),
                      field("leaseOwner", &T::LeaseOwner), field("leaseUntil", &T::LeaseUntil),
                      field("stuck", &T::Stuck));
};

template <>
struct sv::json::Fields<skelvaneapi::AdminOperationList> {
  using T = skelvaneapi::AdminOperationList;
  static constexpr auto list =
      std::make_tuple(field("operations", &T::Operations), field("stuckMinutes", &T::StuckMinutes));
};

template <>
struct sv::json::Fields<skelvaneapi::AdminConnection> {
  using T = skelvaneapi::AdminConnection;
  static constexpr auto list = std::make_tuple(
      field("id", &T::ID), field("grantId", &T::GrantID), field("machineId", &T::MachineID),
      field("machineName", &T::MachineName), field("ownerId", &T::OwnerID),
      field("ownerLogin", &T::OwnerLogin), field("remoteAddr", &T::RemoteAddr),
      field("since", &T::Since), field("bytesIn", &T::BytesIn), field("bytesOut", &T::BytesOut));
};

template <>
struct sv::json::Fields<skelvaneapi::AdminConnectionList> {
  static constexpr auto list =
      std::make_tuple(field("connections", &skelvaneapi::AdminConnectionList::Connections));
};

template <>
struct sv::json::Fields<skelvaneapi::MovePoolRequest> {
  using T = skelvaneapi::MovePoolRequest;
  static constexpr auto list =
      std::make_tuple(field("pool", &T::Pool), field("name", &T::Name, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::MovePoolResult> {
  using T = skelvaneapi::MovePoolResult;
  static constexpr auto list = std::make_tuple(
      field("id", &T::ID), field("pool", &T::Pool), field("chunks", &T::Chunks),
      field("copiedChunks", &T::CopiedChunks), field("copiedBytes", &T::CopiedBytes));
};
