// The records of the admin endpoints (/v1/admin/), declared on their own like the other
// records of the service, so a wrong key on either side shows up in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devserver/machines/records.h"
#include "internal/record.h"
#include "internal/time.h"

namespace devserver {

// Gives the admin replies their JSON form: plain structs that handlers fill, each paired further
// down with a Fields specialization that ties keys to members. sv::json::encode works from those
// lists, so a new member has to be added in both places to reach a client. Members start out as
// zero, empty or unset, which lets a handler set only what it finds. The specializations stand
// outside namespace devserver because the template belongs to sv::json, and each has to be
// declared before its record is first encoded.
struct QuotaLimitsRecord {
  int64_t maxMachines = 0;
  int64_t maxSnapshots = 0;
  int64_t maxStoredGiB = 0;
};

struct AdminUserRecord {
  int64_t id = 0;
  std::string login;
  std::string name;
  sv::Time createdAt;
  sv::Time lastLoginAt;
  int64_t machines = 0;
  int64_t snapshots = 0;
  // Optional, so that having no figure can be told from 0 bytes.
  std::optional<int64_t> storedBytes;
  bool allowlisted = false;
  bool admin = false;
  std::optional<sv::Time> accessGrantedAt;
  std::optional<sv::Time> disabledAt;
  std::optional<sv::Time> activatedAt;
  bool allowed = false;
  // These three can be unset, which is not the same as a limit of 0. The two QuotaLimitsRecord
  // members below always hold plain numbers.
  std::optional<int64_t> maxMachines;
  std::optional<int64_t> maxSnapshots;
  std::optional<int64_t> maxStoredGiB;
  QuotaLimitsRecord limits;
  QuotaLimitsRecord defaultLimits;
  std::vector<SpecRecord> machineSpecs;
  std::vector<SpecRecord> grantableSpecs;
  std::string pool;
  std::optional<std::string> email;
};

// Carries the paging values next to the users, as AdminMachineListRecord does for sandboxes.
struct AdminUserListRecord {
  std::vector<AdminUserRecord> users;
  int64_t total = 0;
  int64_t allowed = 0;
  int64_t waitlisted = 0;
  int64_t limit = 0;
  int64_t offset = 0;
  std::vector<int64_t> allowlist;
  std::vector<int64_t> admins;
};

struct DeletedUserRecord {
  int64_t id = 0;
  std::string login;
  sv::Time deletedAt;
  int64_t machines = 0;
  int64_t busyMachines = 0;
  int64_t snapshots = 0;
};

// One sandbox as operators see it, filled by machineRecord. It is a copy, so it can be sorted and
// paged after the lock is released.
struct AdminMachineRecord {
  MachineRecord machine;
  int64_t ownerId = 0;
  std::string ownerLogin;
  std::string ownerName;
  // Unset when the sandbox has no placement or its placement names no host.
  std::optional<std::string> host;
  // Empty both for the default pool and for a sandbox without a placement.
  std::string pool;
  std::optional<OperationRecord> operation;
  // Unset when no operation that had stages is listed for the sandbox.
  std::optional<sv::Time> stateChangedAt;
  std::optional<sv::Time> lastAccessAt;
  // Set only for a running sandbox that has an idle limit.
  std::optional<sv::Time> idleSuspendAt;
  int64_t snapshots = 0;
  int64_t publicPorts = 0;
};

// Holds one page of sandboxes, while total counts all that match the filters.
struct AdminMachineListRecord {
  std::vector<AdminMachineRecord> machines;
  int64_t total = 0;
  int64_t limit = 0;
  int64_t offset = 0;
  // Neither hosts nor templates is narrowed by the filters, so a client can offer them as choices
  // whatever is being shown.
  std::vector<std::string> hosts;
  std::vector<std::string> templates;
};

struct AdminMachineActionResultRecord {
  OperationRecord operation;
  // Counted just before the change, and 0 for a sandbox that was not running.
  int64_t connectionsClosed = 0;
};

// The result of moving a sandbox or of moving or copying a snapshot; for a copy, id is that of the
// new snapshot.
struct MovePoolResultRecord {
  std::string id;
  // Spelled out as "default" for the default pool, never empty.
  std::string pool;
  int64_t chunks = 0;
  // Either 0, when the pool stays the same, or equal to chunks; there is no partial case.
  int64_t copiedChunks = 0;
  int64_t copiedBytes = 0;
};

struct AdminOperationRecord {
  OperationRecord operation;
  int64_t ownerId = 0;
  std::string ownerLogin;
  std::string machineName;
  // Both lease fields are set only for a running operation with a stage left, and the owner only
  // if its sandbox has a host.
  std::optional<std::string> leaseOwner;
  std::optional<sv::Time> leaseUntil;
  // Worked out for each request from its threshold, so the same operation can be stuck in one
  // listing and not in another.
  bool stuck = false;
};

struct AdminOperationListRecord {
  std::vector<AdminOperationRecord> operations;
  // The threshold that was applied, including the default when the request gave none, so a reader
  // knows what stuck means in this reply.
  int64_t stuckMinutes = 0;
};

struct AdminConnectionRecord {
  std::string id;
  std::string grantId;
  // Empty, with ownerId 0, when the session's principal leads to no sandbox; the two names are
  // then empty as well.
  std::string machineId;
  std::string machineName;
  int64_t ownerId = 0;
  std::string ownerLogin;
  std::string remoteAddr;
  sv::Time since;
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
};

struct AdminConnectionListRecord {
  std::vector<AdminConnectionRecord> connections;
};

}  // namespace devserver

// A member pointer that does not fit the struct fails to compile, but a misspelled key does not,
// so the strings need care when they are changed.
template <>
struct sv::json::Fields<devserver::QuotaLimitsRecord> {
  using T = devserver::QuotaLimitsRecord;
  static constexpr auto list = std::make_tuple(field("maxMachines", &T::maxMachines),
                                               field("maxSnapshots", &T::maxSnapshots),
                                               field("maxStoredGiB", &T::maxStoredGiB));
};

template <>
struct sv::json::Fields<devserver::AdminUserRecord> {
  using T = devserver::AdminUserRecord;
  // The nested limits are encoded through the specialization above, so that one has to stay ahead
  // of this.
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

// limit is marked omitEmpty and offset is not, so a reply without a limit lacks the one key but
// still has the other.
template <>
struct sv::json::Fields<devserver::AdminUserListRecord> {
  using T = devserver::AdminUserListRecord;
  static constexpr auto list = std::make_tuple(
      field("users", &T::users), field("total", &T::total), field("allowed", &T::allowed),
      field("waitlisted", &T::waitlisted), field("limit", &T::limit, omitEmpty),
      field("offset", &T::offset), field("allowlist", &T::allowlist), field("admins", &T::admins));
};

template <>
struct sv::json::Fields<devserver::DeletedUserRecord> {
  using T = devserver::DeletedUserRecord;
  static constexpr auto list =
      std::make_tuple(field("id", &T::id), field("login", &T::login),
                      field("deletedAt", &T::deletedAt), field("machines", &T::machines),
                      field("busyMachines", &T::busyMachines), field("snapshots", &T::snapshots));
};

template <>
struct sv::json::Fields<devserver::AdminMachineRecord> {
  using T = devserver::AdminMachineRecord;
  // The sandbox's own fields sit in a nested "machine" object. getAdminMachine adds "operations"
  // and "ports" beside these keys, so neither name may be used here for something else.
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
  // Follows the user list in leaving out a limit of 0, which here means that all matches from the
  // offset on are included.
  static constexpr auto list =
      std::make_tuple(field("machines", &T::machines), field("total", &T::total),
                      field("limit", &T::limit, omitEmpty), field("offset", &T::offset),
                      field("hosts", &T::hosts), field("templates", &T::templates));
};

template <>
struct sv::json::Fields<devserver::AdminMachineActionResultRecord> {
  using T = devserver::AdminMachineActionResultRecord;
  // The operation is nested under a key here, while a delete sends the same record at the top
  // level; clients have to tell the two apart.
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
  // Neither lease field is marked omitEmpty, unlike some optional fields of the sandbox record.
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
  // With a single field there is no need for the alias T, but the list must still be a tuple like
  // the others.
  static constexpr auto list =
      std::make_tuple(field("connections", &devserver::AdminConnectionListRecord::connections));
};
