// The service's records of sandboxes, templates, snapshots, operations and usage, declared here on
// their own rather than shared with the client, so that a wrong key on one side shows up in tests.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/record.h"
#include "internal/time.h"

namespace devserver {

// Plain value structs for what the service reports, each record that has JSON of its own paired
// with a sv::json::Fields specialisation that lists its keys and member pointers. That one list
// serves encoding, decoding of /_dev/ bodies over a record already filled with defaults, and
// checkRecordKeys, which refuses keys the list lacks. A member added to a struct therefore stays
// out of the JSON, and is refused in a /_dev/ body, until it is added to the list as well. Sizes
// given in GiB go through gibBytes before anything relies on their byte count.
inline constexpr int64_t kGiB = int64_t{1} << 30;

// The bytes of a size in GiB; nothing when it is negative or its bytes do not fit 64 bits.
inline std::optional<int64_t> gibBytes(int64_t gib) {
  // Dividing the limit instead of multiplying gib keeps the test itself from overflowing, which is
  // undefined for signed integers. The largest size accepted is 8589934591 GiB: its bytes are 2^63
  // - 2^30, while one GiB more would be 2^63 and not fit.
  if (gib < 0 || gib > std::numeric_limits<int64_t>::max() / kGiB) return std::nullopt;
  return gib * kGiB;
}

// Memory is in MiB but both disks are in GiB. The standard spec in seed.cpp uses designated
// initialisers, which must follow declaration order, so reordering these members breaks that code.
struct SpecRecord {
  int64_t vcpus = 0;
  int64_t memMiB = 0;
  int64_t persistentDiskGiB = 0;
  int64_t rootDiskGiB = 0;
};

// Held by value in machines and snapshots, so a record keeps the version and digest it was made
// with and does not depend on the catalogue entry.
struct TemplateRefRecord {
  std::string id;
  std::string version;
  std::string digest;
};

struct SnapshotRefRecord {
  std::string id;
};

// sizeGiB starts as a copy of the spec's persistentDiskGiB (see defaultMachine), but a /_dev/ body
// can set the two apart, so each is range-checked by itself.
struct StorageRecord {
  int64_t sizeGiB = 0;
  std::string mountPath;
  bool persistent = false;
  bool synced = false;
  std::optional<int64_t> snapshotSeq;
};

// processesPreserved has three states: defaultMachine sets it to true for a suspended sandbox and
// leaves it unset for the others, which is not the same as false.
struct RuntimeRecord {
  bool ready = false;
  std::optional<bool> processesPreserved;
};

// Used for a sandbox's last error, for an operation's error and for the failure injected into
// coming operations.
struct ErrorRecord {
  std::string code;
  std::string message;
  std::string requestId;
  bool retryable = false;
  std::optional<std::string> operationId;
};

// id, name and createdAt double as index keys in MachineSet, so they must not change while the
// record is stored there. desiredState and state are separate fields; defaultMachine gives both
// the same value, which describes a sandbox at rest.
struct MachineRecord {
  std::string id;
  std::string name;
  std::string desiredState;
  std::string state;
  int64_t revision = 0;
  std::optional<std::string> operationId;
  TemplateRefRecord templateRef;
  std::optional<SnapshotRefRecord> snapshot;
  std::optional<SnapshotRefRecord> image;
  SpecRecord spec;
  StorageRecord storage;
  RuntimeRecord runtime;
  std::optional<ErrorRecord> lastError;
  std::optional<sv::Time> timeoutAt;
  std::optional<sv::Time> archiveAt;
  std::string onTimeout;
  std::optional<int64_t> autoSuspendAfterSeconds;
  std::optional<sv::Time> autoSuspendedAt;
  std::optional<std::map<std::string, std::string>> metadata;
  bool vault = false;
  std::string guestUser;
  sv::Time createdAt;
  sv::Time updatedAt;
};

struct TemplateRecord {
  std::string id;
  std::string version;
  std::string digest;
  std::string description;
  std::string arch;
  std::map<std::string, std::string> runtime;
  SpecRecord defaultSpec;
  std::vector<std::string> capabilities;
  bool hidden = false;
  bool preboot = false;
  std::vector<SpecRecord> prebootSpecs;
};

// exclusiveBytes is optional so that an unset figure can be told from a real 0, unlike the two
// plain sizes above it. SnapshotSet orders these records by createdAt and then id.
struct SnapshotRecord {
  std::string id;
  std::string name;
  std::string description;
  std::string sourceMachineId;
  int64_t sourceSnapshotSeq = 0;
  TemplateRefRecord templateRef;
  int64_t rootSizeBytes = 0;
  int64_t dataSizeBytes = 0;
  std::optional<int64_t> exclusiveBytes;
  sv::Time createdAt;
  std::optional<SpecRecord> defaultSpec;
  std::string status;
  std::string error;
  std::string guestUser;
};

// machine holds a whole copy of the sandbox rather than a pointer, so the operation's answer does
// not depend on the sandbox still being in its set.
struct OperationRecord {
  std::string id;
  std::string machineId;
  std::string type;
  std::string state;
  std::string phase;
  std::string trigger;
  std::optional<ErrorRecord> error;
  sv::Time createdAt;
  sv::Time updatedAt;
  std::optional<MachineRecord> machine;
};

struct VaultLimitsRecord {
  int64_t maxItems = 0;
  int64_t maxBytes = 0;
};

// machineSpec and vault are optional as whole objects: either a complete set of values is present
// or none is.
struct UsageLimitsRecord {
  int64_t maxMachines = 0;
  std::optional<SpecRecord> machineSpec;
  int64_t maxSnapshots = 0;
  int64_t maxStoredGiB = 0;
  int64_t maxImages = 0;
  bool liveSnapshots = false;
  std::optional<VaultLimitsRecord> vault;
};

struct UsageRecord {
  std::optional<sv::Time> computedAt;
  int64_t logicalBytes = 0;
  int64_t storedBytes = 0;
  int64_t exclusiveBytes = 0;
  int64_t machines = 0;
  int64_t snapshots = 0;
  int64_t images = 0;
  UsageLimitsRecord limits;
};

}  // namespace devserver

template <>
struct sv::json::Fields<devserver::SpecRecord> {
  using T = devserver::SpecRecord;
  // A tuple rather than an array, because the member pointers differ in type; readers go through
  // it with std::apply. It is constexpr, so the lists cost no set-up at run time.
  static constexpr auto list =
      std::make_tuple(field("vcpus", &T::vcpus), field("memMiB", &T::memMiB),
                      field("persistentDiskGiB", &T::persistentDiskGiB),
                      field("rootDiskGiB", &T::rootDiskGiB, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::TemplateRefRecord> {
  using T = devserver::TemplateRefRecord;
  static constexpr auto list = std::make_tuple(field("id", &T::id), field("version", &T::version),
                                               field("digest", &T::digest));
};

template <>
struct sv::json::Fields<devserver::SnapshotRefRecord> {
  // Even a single field must be a tuple, since std::apply is used on the list.
  static constexpr auto list = std::make_tuple(field("id", &devserver::SnapshotRefRecord::id));
};

template <>
struct sv::json::Fields<devserver::StorageRecord> {
  using T = devserver::StorageRecord;
  static constexpr auto list =
      std::make_tuple(field("sizeGiB", &T::sizeGiB), field("mountPath", &T::mountPath),
                      field("persistent", &T::persistent), field("synced", &T::synced),
                      field("snapshotSeq", &T::snapshotSeq, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::RuntimeRecord> {
  using T = devserver::RuntimeRecord;
  static constexpr auto list = std::make_tuple(
      field("ready", &T::ready), field("processesPreserved", &T::processesPreserved, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::ErrorRecord> {
  using T = devserver::ErrorRecord;
  // operationId carries no omitEmpty, so the key is written even when there is no operation.
  static constexpr auto list = std::make_tuple(
      field("code", &T::code), field("message", &T::message), field("requestId", &T::requestId),
      field("retryable", &T::retryable), field("operationId", &T::operationId));
};

template <>
struct sv::json::Fields<devserver::MachineRecord> {
  using T = devserver::MachineRecord;
  // The key is "template" but the member is templateRef, because template is a reserved word in
  // C++. Of the optional members, operationId, timeoutAt, autoSuspendAfterSeconds and metadata
  // have no omitEmpty, so their keys stay in the answer when unset; adding the flag would change
  // what clients receive.
  static constexpr auto list = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("desiredState", &T::desiredState),
      field("state", &T::state), field("revision", &T::revision),
      field("operationId", &T::operationId), field("template", &T::templateRef),
      field("snapshot", &T::snapshot, omitEmpty), field("image", &T::image, omitEmpty),
      field("spec", &T::spec), field("storage", &T::storage), field("runtime", &T::runtime),
      field("lastError", &T::lastError, omitEmpty), field("timeoutAt", &T::timeoutAt),
      field("archiveAt", &T::archiveAt, omitEmpty), field("onTimeout", &T::onTimeout),
      field("autoSuspendAfterSeconds", &T::autoSuspendAfterSeconds),
      field("autoSuspendedAt", &T::autoSuspendedAt, omitEmpty), field("metadata", &T::metadata),
      field("vault", &T::vault), field("guestUser", &T::guestUser),
      field("createdAt", &T::createdAt), field("updatedAt", &T::updatedAt));
};

template <>
struct sv::json::Fields<devserver::TemplateRecord> {
  using T = devserver::TemplateRecord;
  static constexpr auto list = std::make_tuple(
      field("id", &T::id), field("version", &T::version), field("digest", &T::digest),
      field("description", &T::description, omitEmpty), field("arch", &T::arch),
      field("runtime", &T::runtime, omitEmpty), field("defaultSpec", &T::defaultSpec),
      field("capabilities", &T::capabilities, omitEmpty), field("hidden", &T::hidden, omitEmpty),
      field("preboot", &T::preboot, omitEmpty), field("prebootSpecs", &T::prebootSpecs, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::SnapshotRecord> {
  using T = devserver::SnapshotRecord;
  // As in MachineRecord, templateRef goes under "template". Only dataSizeBytes of the two plain
  // byte sizes is marked omitEmpty, so a rootSizeBytes of 0 is still written.
  static constexpr auto list = std::make_tuple(
      field("id", &T::id), field("name", &T::name),
      field("description", &T::description, omitEmpty),
      field("sourceMachineId", &T::sourceMachineId),
      field("sourceSnapshotSeq", &T::sourceSnapshotSeq), field("template", &T::templateRef),
      field("rootSizeBytes", &T::rootSizeBytes),
      field("dataSizeBytes", &T::dataSizeBytes, omitEmpty),
      field("exclusiveBytes", &T::exclusiveBytes, omitEmpty), field("createdAt", &T::createdAt),
      field("defaultSpec", &T::defaultSpec, omitEmpty), field("status", &T::status),
      field("error", &T::error, omitEmpty), field("guestUser", &T::guestUser, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::OperationRecord> {
  using T = devserver::OperationRecord;
  // error is written as null while there is none, whereas phase, trigger and machine are marked to
  // be left out when empty.
  static constexpr auto list = std::make_tuple(
      field("id", &T::id), field("machineId", &T::machineId), field("type", &T::type),
      field("state", &T::state), field("phase", &T::phase, omitEmpty),
      field("trigger", &T::trigger, omitEmpty), field("error", &T::error),
      field("createdAt", &T::createdAt), field("updatedAt", &T::updatedAt),
      field("machine", &T::machine, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::VaultLimitsRecord> {
  using T = devserver::VaultLimitsRecord;
  static constexpr auto list =
      std::make_tuple(field("maxItems", &T::maxItems), field("maxBytes", &T::maxBytes));
};

template <>
struct sv::json::Fields<devserver::UsageLimitsRecord> {
  using T = devserver::UsageLimitsRecord;
  static constexpr auto list = std::make_tuple(
      field("maxMachines", &T::maxMachines), field("machineSpec", &T::machineSpec, omitEmpty),
      field("maxSnapshots", &T::maxSnapshots), field("maxStoredGiB", &T::maxStoredGiB),
      field("maxImages", &T::maxImages), field("liveSnapshots", &T::liveSnapshots, omitEmpty),
      field("vault", &T::vault, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::UsageRecord> {
  using T = devserver::UsageRecord;
  static constexpr auto list = std::make_tuple(
      field("computedAt", &T::computedAt), field("logicalBytes", &T::logicalBytes),
      field("storedBytes", &T::storedBytes), field("exclusiveBytes", &T::exclusiveBytes),
      field("machines", &T::machines), field("snapshots", &T::snapshots),
      field("images", &T::images), field("limits", &T::limits));
};

namespace devserver {

// Refuses a key of j that record T does not have, so that a misspelt key in a /_dev/ body
// fails loudly instead of leaving the field at its default.
template <class T>
sv::Error checkRecordKeys(const nlohmann::json& j) {
  // Only the top level of j is compared. Keys inside a nested object such as "spec" are not looked
  // at here.
  for (const auto& [key, _] : j.items()) {
    // The fold over || stops at the first matching key, and the comparison is exact, so "Name"
    // does not pass for "name".
    bool known = std::apply([&](const auto&... f) { return ((f.key == key) || ...); },
                            sv::json::Fields<T>::list);
    if (!known) return sv::Error::make(fmt::format("unknown key \"{}\"", key));
  }
  // An empty Error means success; callers test it with "if (auto err = ...)".
  return {};
}

}  // namespace devserver
