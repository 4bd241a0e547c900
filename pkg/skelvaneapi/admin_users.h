// Wire records of the operator interface for user accounts: access, quotas and host pools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/record_fields.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/types.h"

namespace skelvaneapi {

// Plain numbers, unlike the optional quotas of AdminUser and UpdateUserRequest: a limit here
// cannot say "not set", so 0 is an ordinary value of the record.
struct QuotaLimits {
  int64_t MaxMachines = 0;
  int64_t MaxSnapshots = 0;
  int64_t MaxStoredGiB = 0;
};

// One account as operators see it. Optional members keep a missing value apart from a zero:
// StoredBytes holding 0 is a computed total, an empty one is no total at all.
// AdminUserDisableResult derives from this record, so a member added here exists there too.
struct AdminUser {
  int64_t ID = 0;
  std::string Login{};
  std::string Name{};
  sv::Time CreatedAt{};
  sv::Time LastLoginAt{};
  int64_t Machines = 0;
  int64_t Snapshots = 0;
  std::optional<int64_t> StoredBytes{};  // absent: not computed
  bool Allowlisted = false;
  bool Admin = false;
  std::optional<sv::Time> AccessGrantedAt{};
  std::optional<sv::Time> DisabledAt{};  // present while the account is disabled
  std::optional<sv::Time> ActivatedAt{};
  bool Allowed = false;
  // The user's own quotas; absent where the server's default applies.
  std::optional<int64_t> MaxMachines{};
  std::optional<int64_t> MaxSnapshots{};
  std::optional<int64_t> MaxStoredGiB{};
  QuotaLimits Limits{};         // in force for the user
  QuotaLimits DefaultLimits{};  // the server's
  std::vector<MachineSpec> MachineSpecs{};
  std::vector<MachineSpec> GrantableSpecs{};
  std::string Pool{};  // receives the user's new sandboxes; empty: placement decides
  std::optional<std::string> Email{};
};

// ListUsers sends no paging parameters, so Limit and Offset are whatever the service answers with.
// Total is a separate number and need not equal Users.size().
struct AdminUserList {
  std::vector<AdminUser> Users{};
  int64_t Total = 0;
  int64_t Allowed = 0;
  int64_t Waitlisted = 0;
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::vector<int64_t> Allowlist{};
  std::vector<int64_t> Admins{};
};

// The user after disabling or enabling, and what disabling did to their sandboxes.
struct AdminUserDisableResult : AdminUser {
  // SetUserDisabled discards these five counters when it cuts the result down to its AdminUser
  // base.
  int64_t MachinesSuspended = 0;
  int64_t MachinesStopped = 0;
  int64_t MachinesDeleted = 0;
  int64_t MachinesPending = 0;
  int64_t ConnectionsClosed = 0;
};

// The answer to DeleteUser, a record of its own and not an AdminUser, so quotas and access details
// are not available from it.
struct DeletedUser {
  int64_t ID = 0;
  std::string Login{};
  sv::Time DeletedAt{};
  int64_t Machines = 0;
  int64_t BusyMachines = 0;
  int64_t Snapshots = 0;
};

// Only what is set is sent; a set empty pool clears the user's assignment.
struct UpdateUserRequest {
  // Unset and 0 are different requests: an unset quota leaves its key out of the body, while one
  // set to 0 is sent as 0.
  std::optional<int64_t> MaxMachines{};
  std::optional<int64_t> MaxSnapshots{};
  std::optional<int64_t> MaxStoredGiB{};
  std::optional<std::string> Pool{};
  // The optional around the vector keeps "say nothing about specs" apart from "send this list",
  // even when the list is empty.
  std::optional<std::vector<MachineSpec>> MachineSpecs{};
};

}  // namespace skelvaneapi

// Ties each JSON key to its member. The specialisation stands outside namespace skelvaneapi
// because the template belongs to sv::json, and it must be declared before code that uses it for
// this record. A new member needs an entry here as well, or the JSON side does not know of it.
template <>
struct sv::json::Fields<skelvaneapi::QuotaLimits> {
  using T = skelvaneapi::QuotaLimits;
  static constexpr auto list = std::make_tuple(field("maxMachines", &T::MaxMachines),
                                               field("maxSnapshots", &T::MaxSnapshots),
                                               field("maxStoredGiB", &T::MaxStoredGiB));
};

// Only name, pool and email are marked omitEmpty; the other optional members, such as storedBytes
// and disabledAt, are not. Changes to this list also reach AdminUserDisableResult, which embeds
// it.
template <>
struct sv::json::Fields<skelvaneapi::AdminUser> {
  using T = skelvaneapi::AdminUser;
  static constexpr auto list = std::make_tuple(
      field("id", &T::ID), field("login", &T::Login), field("name", &T::Name, omitEmpty),
      field("createdAt", &T::CreatedAt), field("lastLoginAt", &T::LastLoginAt),
      field("machines", &T::Machines), field("snapshots", &T::Snapshots),
      field("storedBytes", &T::StoredBytes), field("allowlisted", &T::Allowlisted),
      field("admin", &T::Admin), field("accessGrantedAt", &T::AccessGrantedAt),
      field("disabledAt", &T::DisabledAt), field("activatedAt", &T::ActivatedAt),
      field("allowed", &T::Allowed), field("maxMachines", &T::MaxMachines),
      field("maxSnapshots", &T::MaxSnapshots), field("maxStoredGiB", &T::MaxStoredGiB),
      field("limits", &T::Limits), field("defaultLimits", &T::DefaultLimits),
      field("machineSpecs", &T::MachineSpecs), field("grantableSpecs", &T::GrantableSpecs),
      field("pool", &T::Pool, omitEmpty), field("email", &T::Email, omitEmpty));
};

// A limit of 0 is left out when the record is written, while an offset of 0 is kept, since only
// limit carries omitEmpty.
template <>
struct sv::json::Fields<skelvaneapi::AdminUserList> {
  using T = skelvaneapi::AdminUserList;
  static constexpr auto list = std::make_tuple(
      field("users", &T::Users), field("total", &T::Total), field("allowed", &T::Allowed),
      field("waitlisted", &T::Waitlisted), field("limit", &T::Limit, omitEmpty),
      field("offset", &T::Offset), field("allowlist", &T::Allowlist), field("admins", &T::Admins));
};

template <>
struct sv::json::Fields<skelvaneapi::AdminUserDisableResult> {
  using T = skelvaneapi::AdminUserDisableResult;
  // embed adapts the AdminUser entries to the derived record, and tuple_cat puts the counters
  // after them, so both sit side by side in one flat object. The AdminUser list has to stay
  // defined above this point, because this constant is computed from it at compile time.
  static constexpr auto list =
      std::tuple_cat(embed<T>(Fields<skelvaneapi::AdminUser>::list),
                     std::make_tuple(field("machinesSuspended", &T::MachinesSuspended),
                                     field("machinesStopped", &T::MachinesStopped),
                                     field("machinesDeleted", &T::MachinesDeleted),
                                     field("machinesPending", &T::MachinesPending),
                                     field("connectionsClosed", &T::ConnectionsClosed)));
};

// No entry is marked omitEmpty, so zero counts are written out too.
template <>
struct sv::json::Fields<skelvaneapi::DeletedUser> {
  using T = skelvaneapi::DeletedUser;
  static constexpr auto list =
      std::make_tuple(field("id", &T::ID), field("login", &T::Login),
                      field("deletedAt", &T::DeletedAt), field("machines", &T::Machines),
                      field("busyMachines", &T::BusyMachines), field("snapshots", &T::Snapshots));
};

// omitEmpty on each entry is what makes the PATCH partial: with just MaxMachines set to 3, the
// body holds the single key maxMachines. An entry without it would turn up in updates whose caller
// never set that member.
template <>
struct sv::json::Fields<skelvaneapi::UpdateUserRequest> {
  using T = skelvaneapi::UpdateUserRequest;
  static constexpr auto list = std::make_tuple(field("maxMachines", &T::MaxMachines, omitEmpty),
                                               field("maxSnapshots", &T::MaxSnapshots, omitEmpty),
                                               field("maxStoredGiB", &T::MaxStoredGiB, omitEmpty),
                                               field("pool", &T::Pool, omitEmpty),
                                               field("machineSpecs", &T::MachineSpecs, omitEmpty));
};
