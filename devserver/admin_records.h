// The records of the admin endpoints (/v1/admin/), declared on their own like the other
// records of the service, so a wrong key on either side shows up in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devserver/sandbox_records.h"
#include "internal/record.h"
#include "internal/time.h"

namespace devserver {

// Plain value types for the admin replies come first, then for each of them a Fields
// specialisation that pairs JSON keys with pointers to its members. A handler fills a record from
// the state and passes it to sv::json::encode, as users.cpp does for users. Numbers and flags
// start at 0 or false, and optional marks values that may be unknown. A new member needs its
// declaration and an entry in the matching list, and the compiler does not notice when the second
// is forgotten. Strings and lists are held by value, so a record can be encoded after the state
// has been let go.
struct QuotaLimitsRecord {
  // quotaOf fills these with designated initialisers, which C++ accepts only in declaration order,
  // so reordering the members stops it from compiling.
  int64_t maxMachines = 0;
  int64_t maxSnapshots = 0;
  int64_t maxStoredGiB = 0;
};

// Built by userRecord. It holds the stored settings and the values worked out from them side by
// side, so a client need not know the rules for defaults.
struct AdminUserRecord {
  int64_t id = 0;
  std::string login;
  std::string name;
  sv::Time createdAt;
  sv::Time lastLoginAt;
  // Counts the user's sandboxes in every state, not just running ones.
  int64_t machines = 0;
  int64_t snapshots = 0;
  // Unset until the storage usage has been computed; from then on 0 means that no bytes are
  // recorded for the user.
  std::optional<int64_t> storedBytes;
  // Follows activation alone, so it stays true while the user is disabled.
  bool allowlisted = false;
  bool admin = false;
  // Carries the same time as activatedAt.
  std::optional<sv::Time> accessGrantedAt;
  std::optional<sv::Time> disabledAt;
  std::optional<sv::Time> activatedAt;
  // True only for an activated user who is not disabled.
  bool allowed = false;
  // The user's own quotas. Unset means that the default applies, so a client that wants the number
  // in force reads limits instead.
  std::optional<int64_t> maxMachines;
  std::optional<int64_t> maxSnapshots;
  std::optional<int64_t> maxStoredGiB;
  // The limits in force for this user, beside those a user without own quotas gets. The two differ
  // only through the user's settings.
  QuotaLimitsRecord limits;
  QuotaLimitsRecord defaultLimits;
  // The user's own list of sizes, or the default sizes when there is none; grantableSpecs is what
  // an update may choose from.
  std::vector<SpecRecord> machineSpecs;
  std::vector<SpecRecord> grantableSpecs;
  std::string pool;
  std::optional<std::string> email;
};

struct AdminUserListRecord {
  std::vector<AdminUserRecord> users;
  // Set to the length of users by listAdminUsers, which returns everyone at once and leaves limit
  // and offset at 0.
  int64_t total = 0;
  int64_t allowed = 0;
  // Users neither activated nor disabled. Disabled users are in neither this nor allowed, so the
  // two can add up to less than total.
  int64_t waitlisted = 0;
  int64_t limit = 0;
  int64_t offset = 0;
  // IDs of activated users, including disabled ones, so it can be longer than the allowed count.
  std::vector<int64_t> allowlist;
  std::vector<int64_t> admins;
};

// The receipt for a deletion, made by deleteUser while the user's entries are still there to be
// counted.
struct DeletedUserRecord {
  int64_t id = 0;
  std::string login;
  sv::Time deletedAt;
  int64_t machines = 0;
  // A part of machines, not an addition to it: three sandboxes with an operation under way on one
  // give machines 3 and busyMachines 1.
  int64_t busyMachines = 0;
  int64_t snapshots = 0;
};

// One sample of a host's load. The optional members can say that there was no reading, while the
// plain numbers show 0 in that case.
struct HostLoadRecord {
  sv::Time sampledAt;
  std::optional<double> cpuBusy;
  double load1 = 0;
  // Memory is in bytes here but in MiB in HostReportRecord, so 1 GiB is 1073741824 here and 1024
  // there.
  uint64_t memTotalBytes = 0;
  uint64_t memAvailableBytes = 0;
  uint64_t swapUsedBytes = 0;
  std::optional<double> psiCpuSome60;
  std::optional<double> psiMemorySome60;
  std::optional<double> psiIoSome60;
  uint64_t oomKills = 0;
  uint64_t vmMemoryMaxBytes = 0;
};

// Declared after HostLoadRecord because the optional at its end needs that type to be complete.
struct HostReportRecord {
  std::string hostname;
  std::string kernelRelease;
  std::string cpuModel;
  std::string cpuClass;
  int64_t vcpus = 0;
  int64_t memMiB = 0;
  int64_t freeMemMiB = 0;
  int64_t dataFreeGiB = 0;
  int64_t dataTotalGiB = 0;
  int64_t freeSlots = 0;
  std::string kernelSha256;
  std::string firecrackerVersion;
  int64_t machines = 0;
  // Two separate lists; nothing in the type makes one a subset of the other.
  std::vector<std::string> templates;
  std::vector<std::string> templatesLocal;
  bool objectStore = false;
  // Optional as a whole, so a report can come without a load sample.
  std::optional<HostLoadRecord> load;
};

// Joins what is held about a host with the report it may have. Some names, such as machines,
// vcpus, memMiB and cpuClass, occur both here and inside report; they are separate values and may
// disagree.
struct AdminHostRecord {
  std::string name;
  std::string address;
  // Three independent flags: the type rules out no combination, so code that reads one should not
  // infer another.
  bool configured = false;
  bool configDisabled = false;
  bool enrolled = false;
  std::string cpuClass;
  std::string pool;
  // Text, not a flag, so test it for being empty.
  std::string poolMismatch;
  bool enabled = false;
  // Kept apart from reportedAt, and each is optional by itself. Check the one you are about to
  // read.
  std::optional<HostReportRecord> report;
  std::optional<sv::Time> reportedAt;
  bool stale = false;
  int64_t machines = 0;
  int64_t vcpus = 0;
  int64_t memMiB = 0;
  int64_t maxVCPUs = 0;
  int64_t maxMemMiB = 0;
  // Optional, unlike the maximum and reserved figures around it, so an unknown amount is not
  // mistaken for 0 left to allocate.
  std::optional<int64_t> allocatableVCPUs;
  std::optional<int64_t> allocatableMemMiB;
  int64_t reservedVCPUs = 0;
  int64_t reservedMemMiB = 0;
};

struct DrainFailureRecord {
  std::string machine;
  std::string error;
};

// The progress of a drain. total, moved and remaining are stored separately and the record does
// not work one out from the others, so whoever fills it has to keep them in step.
struct HostDrainRecord {
  std::string host;
  std::string state;
  int64_t total = 0;
  int64_t moved = 0;
  int64_t remaining = 0;
  std::vector<DrainFailureRecord> failed;
};

// Holds the whole MachineRecord as a member instead of copying its fields, so its keys are nested
// under "machine" and cannot clash with the owner and host keys added here.
struct AdminMachineRecord {
  MachineRecord machine;
  int64_t ownerId = 0;
  std::string ownerLogin;
  std::string ownerName;
  std::optional<std::string> host;
  std::string pool;
  // Unset when there is no operation to show; a default-built OperationRecord would look like a
  // real one.
  std::optional<OperationRecord> operation;
  std::optional<sv::Time> stateChangedAt;
  std::optional<sv::Time> lastAccessAt;
  std::optional<sv::Time> idleSuspendAt;
  int64_t snapshots = 0;
  int64_t publicPorts = 0;
};

struct AdminMachineListRecord {
  std::vector<AdminMachineRecord> machines;
  // A number of its own, not taken from machines by the record, so code that returns only a page
  // of the list has to set it.
  int64_t total = 0;
  int64_t limit = 0;
  int64_t offset = 0;
  std::vector<std::string> hosts;
  std::vector<std::string> templates;
};

// Pairs the operation an action gave with a count of connections, which OperationRecord would
// otherwise have to carry for this one reply.
struct AdminMachineActionResultRecord {
  OperationRecord operation;
  int64_t connectionsClosed = 0;
};

// copiedChunks is separate from chunks, so the result can show that fewer chunks were copied than
// there are: 10 and 4 would mean 6 were not.
struct MovePoolResultRecord {
  std::string id;
  std::string pool;
  int64_t chunks = 0;
  int64_t copiedChunks = 0;
  int64_t copiedBytes = 0;
};

struct AdminOperationRecord {
  OperationRecord operation;
  int64_t ownerId = 0;
  std::string ownerLogin;
  std::string machineName;
  // The two lease members are optional each by itself; an operation without a lease has neither to
  // show.
  std::optional<std::string> leaseOwner;
  std::optional<sv::Time> leaseUntil;
  bool stuck = false;
};

// Sends stuckMinutes once beside the list instead of repeating it in each operation.
struct AdminOperationListRecord {
  std::vector<AdminOperationRecord> operations;
  int64_t stuckMinutes = 0;
};

struct AdminConnectionRecord {
  std::string id;
  std::string grantId;
  std::string machineId;
  std::string machineName;
  int64_t ownerId = 0;
  std::string ownerLogin;
  std::string remoteAddr;
  sv::Time since;
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
};

// Wraps the list so that the reply is an object with a "connections" key, which leaves room for
// further keys where a bare array would not.
struct AdminConnectionListRecord {
  std::vector<AdminConnectionRecord> connections;
};

struct GCSettingsRecord {
  bool dryRun = false;
  int64_t intervalHours = 0;
  int64_t graceHours = 0;
};

struct JobRunRecord {
  std::string job;
  sv::Time startedAt;
  sv::Time finishedAt;
  // A plain string, so a run without an error is told by its being empty.
  std::string error;
  sv::json::Raw stats;
};

struct UsageTotalsRecord {
  // The totals below start at 0, so an unset time here is what tells figures not yet computed from
  // a measured 0.
  std::optional<sv::Time> computedAt;
  int64_t users = 0;
  int64_t logicalBytes = 0;
  int64_t storedBytes = 0;
  int64_t exclusiveBytes = 0;
  std::optional<int64_t> bucketChunkBytes;
};

// Plain counters that start at 0. The records using them hold them as an optional, which keeps "no
// client" apart from "a client that has done nothing".
struct ObjectClientStatsRecord {
  int64_t requests = 0;
  int64_t retries = 0;
  int64_t failures = 0;
  int64_t timeouts = 0;
  int64_t bytesUp = 0;
  int64_t bytesDown = 0;
};

struct StoragePoolRecord {
  std::string pool;
  std::string endpoint;
  std::string bucket;
  std::string prefix;
  std::optional<ObjectClientStatsRecord> client;
};

// Holds gc and usage by value, so both types have to be declared above it. The endpoint, bucket
// and prefix here stand beside those of each entry in pools.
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

// The specialisations sit outside devserver because a template can be specialised only from a
// namespace that encloses it. Each must also come before the first use that would instantiate it
// for its type.
template <>
struct sv::json::Fields<devserver::QuotaLimitsRecord> {
  using T = devserver::QuotaLimitsRecord;
  // The key is a string of its own, so renaming a member leaves the JSON as it was, while changing
  // the string changes what clients see.
  static constexpr auto list = std::make_tuple(field("maxMachines", &T::maxMachines),
                                               field("maxSnapshots", &T::maxSnapshots),
                                               field("maxStoredGiB", &T::maxStoredGiB));
};

template <>
struct sv::json::Fields<devserver::AdminUserRecord> {
  using T = devserver::AdminUserRecord;
  // Of the optional members only email is flagged omitEmpty; the times, the quotas and storedBytes
  // are not. Adding the flag to one of those changes the form of the reply for users where it is
  // unset.
  static constexpr auto list = std::make_tuple(
      field("id", &T::id), field("login", &T::login), field("name", &T::name, omitEmpty),
      field("createdAt", &T::createdAt), field("lastLoginAt", &T::lastLoginAt),
      field("machines", &T::machines), field("snapshots", &T::snapshots),
      field("storedBytes", &T::storedBytes), field("allowlisted", &T::allowlisted),
      field("admin", &T::admin), field("accessGrantedAt", &T::accessGrantedAt),
      field("disabledAt", &T::disabledAt), field("activatedAt", &T::activatedAt),
      field("allowed", &T::allowed), field("maxMachines", &T::maxMachines),
      field("maxSnapshots", &T::maxSnapshots), field("maxStoredGiB", &T::maxStoredGiB),
      field("limits", &T::limits), field("defaultLimits", &T::defaultLimits),
      field("machineSpecs", &T::machineSpecs), field("grantableSpecs", &T::grantableSpecs),
      field("pool", &T::pool, omitEmpty), field("email", &T::email, omitEmpty));
};

template <>
struct sv::json::Fields<devserver::AdminUserListRecord> {
  using T = devserver::AdminUserListRecord;
  // limit is flagged omitEmpty and offset is not, so the reply of listAdminUsers, where both are
  // 0, treats the two differently.
  static constexpr auto list = std::make_tuple(
      field("users", &T::users), field("total", &T::total), field("allowed", &T::allowed),
      field("waitlisted", &T::waitlisted), field("limit", &T::limit, omitEmpty),
      field("offset", &T::offset), field("allowlist", &T::allowlist), field("admins", &T::admins));
};

template <>
struct sv::json::Fields<devserver::DeletedUserRecord> {
  using T = devserver::DeletedUserRecord;
  // machines includes the sandboxes counted in busyMachines, so a client must not add the two.
  static constexpr auto list =
      std::make_tuple(field("id", &T::id), field("login", &T::login),
                      field("deletedAt", &T::deletedAt), field("machines", &T::machines),
                      field("busyMachines", &T::busyMachines), field("snapshots", &T::snapshots));
};

template <>
struct sv::json::Fields<devserver::HostLoadRecord> {
  using T = devserver::HostLoadRecord;
  // vmMemoryMaxBytes is flagged although it is a plain number, so here 0 stands for no value.
  // load1 and oomKills are not flagged, since 0 is an ordinary reading for them.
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
  // The flagged entries are the ones a reader of the report has to be ready not to find: cpuClass,
  // dataTotalGiB, firecrackerVersion and load.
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
  // report and reportedAt are optional but not flagged, unlike load within the report, so the two
  // kinds of unset value are not encoded by the same rule.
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
  // failed is not flagged, so a drain without failures is not treated as a special case here.
  static constexpr auto list = std::make_tuple(
      field("host", &T::host), field("state", &T::state), field("total", &T::total),
      field("moved", &T::moved), field("remaining", &T::remaining), field("failed", &T::failed));
};

template <>
struct sv::json::Fields<devserver::AdminMachineRecord> {
  using T = devserver::AdminMachineRecord;
  // Unset times are handled in two ways: stateChangedAt and idleSuspendAt are flagged omitEmpty,
  // lastAccessAt is not, nor are host and operation. Keep to the choice made for each when
  // editing.
  static constexpr auto list = std::make_tuple(
      field("machine", &T::machine), field("ownerId", &T::ownerId),
      field("ownerLogin", &T::ownerLogin), field("ownerName", &T::ownerName, omitEmpty),
      field("host", &T::host), field("pool", &T::pool, omitEmpty),
      field("operation", &T::operation), field("stateChangedAt", &T::stateChangedAt, omitEmpty),
      field("lastAccessAt", &T::lastAccessAt), field("idleSuspendAt", &T::idleSuspendAt, omitEmpty),
      field("snapshots", &T::snapshots), field("publicPorts", &T::publicPorts));
};

template <>
struct sv::json::Fields<devserver::AdminMachineListRecord> {
  using T = devserver::AdminMachineListRecord;
  // Gives limit and offset the same treatment as the user list, so one client routine can read the
  // paging keys of both.
  static constexpr auto list =
      std::make_tuple(field("machines", &T::machines), field("total", &T::total),
                      field("limit", &T::limit, omitEmpty), field("offset", &T::offset),
                      field("hosts", &T::hosts), field("templates", &T::templates));
};

template <>
struct sv::json::Fields<devserver::AdminMachineActionResultRecord> {
  using T = devserver::AdminMachineActionResultRecord;
  static constexpr auto list = std::make_tuple(field("operation", &T::operation),
                                               field("connectionsClosed", &T::connectionsClosed));
};

template <>
struct sv::json::Fields<devserver::MovePoolResultRecord> {
  using T = devserver::MovePoolResultRecord;
  static constexpr auto list = std::make_tuple(
      field("id", &T::id), field("pool", &T::pool), field("chunks", &T::chunks),
      field("copiedChunks", &T::copiedChunks), field("copiedBytes", &T::copiedBytes));
};

template <>
struct sv::json::Fields<devserver::AdminOperationRecord> {
  using T = devserver::AdminOperationRecord;
  // The operation is one nested entry; its own keys come from the Fields of OperationRecord, and a
  // change there shows up here too.
  static constexpr auto list =
      std::make_tuple(field("operation", &T::operation), field("ownerId", &T::ownerId),
                      field("ownerLogin", &T::ownerLogin), field("machineName", &T::machineName),
                      field("leaseOwner", &T::leaseOwner), field("leaseUntil", &T::leaseUntil),
                      field("stuck", &T::stuck));
};

template <>
struct sv::json::Fields<devserver::AdminOperationListRecord> {
  using T = devserver::AdminOperationListRecord;
  static constexpr auto list =
      std::make_tuple(field("operations", &T::operations), field("stuckMinutes", &T::stuckMinutes));
};

template <>
struct sv::json::Fields<devserver::AdminConnectionRecord> {
  using T = devserver::AdminConnectionRecord;
  static constexpr auto list = std::make_tuple(
      field("id", &T::id), field("grantId", &T::grantId), field("machineId", &T::machineId),
      field("machineName", &T::machineName), field("ownerId", &T::ownerId),
      field("ownerLogin", &T::ownerLogin), field("remoteAddr", &T::remoteAddr),
      field("since", &T::since), field("bytesIn", &T::bytesIn), field("bytesOut", &T::bytesOut));
};

template <>
struct sv::json::Fields<devserver::AdminConnectionListRecord> {
  // Still a tuple although there is just one entry, so that list has the same form as in the other
  // specialisations.
  static constexpr auto list =
      std::make_tuple(field("connections", &devserver::AdminConnectionListRecord::connections));
};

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
  // error is flagged and stats is not, so an empty error text is the case that gets left out.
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
  // endpoint and bucket are unflagged here but flagged in AdminStorageRecord, where configured can
  // be false and they may have nothing to name.
  static constexpr auto list = std::make_tuple(
      field("pool", &T::pool), field("endpoint", &T::endpoint), field("bucket", &T::bucket),
      field("prefix", &T::prefix, omitEmpty), field("client", &T::client));
};

template <>
struct sv::json::Fields<devserver::AdminStorageRecord> {
  using T = devserver::AdminStorageRecord;
  // pools is flagged, so a client has to take an absent key as an empty list. client is not,
  // though it too may be unset.
  static constexpr auto list = std::make_tuple(
      field("configured", &T::configured), field("endpoint", &T::endpoint, omitEmpty),
      field("bucket", &T::bucket, omitEmpty), field("prefix", &T::prefix, omitEmpty),
      field("gc", &T::gc), field("jobs", &T::jobs), field("usage", &T::usage),
      field("client", &T::client), field("pools", &T::pools, omitEmpty));
};
