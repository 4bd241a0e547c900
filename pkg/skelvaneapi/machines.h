// Wire records of sandboxes, templates, usage and activity leases.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/record_fields.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/errors.h"
#include "pkg/skelvaneapi/types.h"

namespace skelvaneapi {

// The persistent data disk.
struct Storage {
  int64_t SizeGiB = 0;
  std::string MountPath{};  // "" is shown as /data
  bool Persistent = false;
  bool Synced = false;
  // Optional, so that no sequence number can be told from a sequence of 0.
  std::optional<int64_t> SnapshotSeq{};
};

// Guest readiness.
struct Runtime {
  bool Ready = false;
  // Has three states: absent says nothing either way, while false is an explicit no.
  std::optional<bool> ProcessesPreserved{};
};

// The short form of a template that Machine carries, in place of a whole Template record.
struct TemplateRef {
  std::string ID{};
  std::string Version{};
  std::string Digest{};
};

// Serves both Machine::Snapshot and its older name Machine::Image, so the two have the same shape.
struct SnapshotRef {
  std::string ID{};
};

// A sandbox as the service reports it.
struct Machine {
  std::string ID{};
  std::string Name{};
  std::string DesiredState{};
  std::string State{};
  int64_t Revision = 0;
  std::optional<std::string> OperationID{};
  TemplateRef Template{};
  // Decoding fills Snapshot and Image separately and nothing here copies one into the other, so a
  // reader who must handle both names has to look at both.
  std::optional<SnapshotRef> Snapshot{};
  std::optional<SnapshotRef> Image{};  // the older name of Snapshot
  MachineSpec Spec{};
  // The type is qualified because the member takes its name; inside this struct plain Storage
  // means the member. The same holds for Runtime below.
  skelvaneapi::Storage Storage{};
  skelvaneapi::Runtime Runtime{};
  std::optional<Error> LastError{};
  std::optional<sv::Time> TimeoutAt{};
  std::optional<sv::Time> ArchiveAt{};
  std::string OnTimeout{};                           // "kill" deletes, anything else pauses
  std::optional<int64_t> AutoSuspendAfterSeconds{};  // absent: auto-pause is off
  std::optional<sv::Time> AutoSuspendedAt{};
  // Test for a value before walking the labels; absent and an empty map are different states here.
  std::optional<std::map<std::string, std::string>> Metadata{};
  bool Vault = false;
  std::string GuestUser{};
  sv::Time CreatedAt{};
  sv::Time UpdatedAt{};
};

// Something a sandbox can start from.
struct Template {
  std::string ID{};
  std::string Version{};
  std::string Digest{};
  std::string Description{};
  std::string Arch{};
  std::map<std::string, std::string> Runtime{};
  MachineSpec Default{};
  // HasCapability searches this from front to back, so order and duplicates do not change its
  // answer.
  std::vector<std::string> Capabilities{};
  bool Hidden = false;
  bool Preboot = false;
  std::vector<MachineSpec> PrebootSpecs{};

  bool HasCapability(std::string_view word) const;
};

// The envelope of the template list. The vector is optional because the service may send null,
// which Client::Templates hands on as an empty list.
struct TemplateList {
  std::optional<std::vector<Template>> Templates{};
};

// One page of the sandbox list; NextCursor is absent or empty on the last page.
struct MachineList {
  // Absent counts as a page without entries; ListAllMachinesWith still goes on to NextCursor after
  // such a page.
  std::optional<std::vector<Machine>> Machines{};
  std::optional<std::string> NextCursor{};
};

// The query of one list request; zero values are left out of it.
struct ListMachinesOptions {
  // machines.cpp fills this struct by position, as cursor, limit, metadata, so the order of the
  // fields must stay in step with those calls.
  std::string Cursor{};
  // Any value of 0 or less is left out, so a negative limit is never sent.
  int64_t Limit = 0;
  std::map<std::string, std::string> Metadata{};  // only sandboxes carrying every pair
};

// The body of CreateMachine. Name is the one field that is written even when empty; the others are
// left out when unset, so the service decides on them.
struct CreateMachineRequest {
  std::string Name{};
  std::string TemplateID{};
  std::string TemplateVersion{};
  std::string SnapshotID{};
  std::string ImageID{};  // the older name of SnapshotID
  // A 0 is left out of the JSON, so it means "not stated" and not "none". The memory and disk
  // sizes below work the same way.
  int64_t VCPUs = 0;
  int64_t MemMiB = 0;
  int64_t DiskGiB = 0;
  int64_t RootDiskGiB = 0;
  std::string DesiredState{};
  // A plain number, unlike the optional in UpdateMachineRequest: 0 is left out here, not sent as a
  // value.
  int64_t TimeoutSeconds = 0;
  std::string OnTimeout{};
  std::map<std::string, std::string> Metadata{};
  int64_t ArchiveSeconds = 0;
  std::optional<int64_t> AutoSuspendAfterSeconds{};  // 0 when given: never pause
  // Absent and false are different requests, which a plain bool could not tell apart.
  std::optional<bool> Vault{};
  std::string Pool{};
  // CreateMachine passes this on as it is; ValidateGuestUser can tell beforehand whether the name
  // fits the service's rules.
  std::string GuestUser{};
};

// The body of StartMachine. Left at its defaults, it encodes with neither key, so it asks for
// nothing beyond the start.
struct StartMachineRequest {
  std::string Host{};           // placement, for admins
  std::optional<bool> Vault{};  // false turns the vault off for good
};

struct StopMachineRequest {
  int64_t TimeoutSeconds = 0;  // 0: the service's default
};

// ResumeMachine sends this with Vault absent; ResumeMachineWith lets the caller choose a value.
struct ResumeMachineRequest {
  std::optional<bool> Vault{};
};

// A PATCH of a sandbox: absent or empty fields leave their setting unchanged.
struct UpdateMachineRequest {
  // For the two disk sizes 0 means unchanged. The optional numbers below cannot use 0 that way,
  // because there it is a real setting.
  int64_t RootDiskGiB = 0;
  int64_t DiskGiB = 0;
  std::optional<int64_t> TimeoutSeconds{};  // 0 clears the timeout
  std::string OnTimeout{};
  std::optional<std::map<std::string, std::string>>
      Metadata{};                                    // absent leaves the labels unchanged
  std::optional<int64_t> AutoSuspendAfterSeconds{};  // 0 turns auto-pause off
  std::optional<bool> Vault{};
};

// Held as an optional in UsageLimits, so missing vault limits are not mistaken for limits of 0.
struct VaultLimits {
  int64_t MaxItems = 0;
  int64_t MaxBytes = 0;
};

struct UsageLimits {
  int64_t MaxMachines = 0;
  // The type is qualified here and in the next field because this member has the same name and
  // would hide it.
  std::optional<skelvaneapi::MachineSpec> MachineSpec{};
  std::vector<skelvaneapi::MachineSpec> MachineSpecs{};
  int64_t MaxSnapshots = 0;
  int64_t MaxStoredGiB = 0;  // 0 or less: no limit
  int64_t MaxImages = 0;
  bool LiveSnapshots = false;
  std::optional<VaultLimits> Vault{};
};

// One sandbox's row in UsageStorage. Its sizes are in bytes, while Storage::SizeGiB and
// UsageLimits::MaxStoredGiB are in GiB, so convert before comparing them.
struct UsageMachineStorage {
  std::string ID{};
  std::string Name{};
  std::string State{};
  int64_t SizeBytes = 0;
  int64_t DiskBytes = 0;
  int64_t Snapshots = 0;
  int64_t SnapshotBytes = 0;
};

// The two DeletedMachine figures stand beside the rows and not in one of them, so a sum over
// Machines alone leaves them out.
struct UsageStorage {
  std::optional<std::vector<UsageMachineStorage>> Machines{};
  int64_t DeletedMachineSnapshots = 0;
  int64_t DeletedMachineSnapshotBytes = 0;
};

// The user's counts, storage and limits.
struct Usage {
  std::optional<sv::Time> ComputedAt{};
  int64_t LogicalBytes = 0;
  int64_t StoredBytes = 0;
  int64_t ExclusiveBytes = 0;
  // A count, unlike UsageStorage::Machines, which is a list of rows.
  int64_t Machines = 0;
  int64_t Snapshots = 0;
  int64_t Images = 0;
  UsageLimits Limits{};
  // The breakdown may be missing; the byte totals above are fields of their own and can be read
  // without it.
  std::optional<UsageStorage> Storage{};
};

// A TTL of 0 is left out of the JSON, so the body then names no duration.
struct ActivityLeaseRequest {
  int64_t TTLSeconds = 0;
};

// ExpiresAt is read from the answer and not worked out from the requested TTL, so it is the value
// to go by.
struct ActivityLease {
  std::string ID{};
  std::string MachineID{};
  sv::Time ExpiresAt{};
};

}  // namespace skelvaneapi

// This and the specializations below stand outside namespace skelvaneapi, because a specialization
// has to be declared in a namespace that encloses its template. They sit beside the records so
// that they are seen before the first use that encodes or decodes one.
template <>
struct sv::json::Fields<skelvaneapi::Storage> {
  using T = skelvaneapi::Storage;
  // The strings are the names on the wire. A C++ member can be renamed freely, but changing a
  // string changes what is exchanged with the service.
  static constexpr auto list =
      std::make_tuple(field("sizeGiB", &T::SizeGiB), field("mountPath", &T::MountPath),
                      field("persistent", &T::Persistent), field("synced", &T::Synced),
                      field("snapshotSeq", &T::SnapshotSeq, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::Runtime> {
  using T = skelvaneapi::Runtime;
  // "ready" is written even when false; only "processesPreserved" can be left out.
  static constexpr auto list = std::make_tuple(
      field("ready", &T::Ready), field("processesPreserved", &T::ProcessesPreserved, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::TemplateRef> {
  using T = skelvaneapi::TemplateRef;
  static constexpr auto list = std::make_tuple(field("id", &T::ID), field("version", &T::Version),
                                               field("digest", &T::Digest));
};

template <>
struct sv::json::Fields<skelvaneapi::SnapshotRef> {
  static constexpr auto list = std::make_tuple(field("id", &skelvaneapi::SnapshotRef::ID));
};

template <>
struct sv::json::Fields<skelvaneapi::Machine> {
  using T = skelvaneapi::Machine;
  // Optional in C++ does not imply omitEmpty here: operationId, timeoutAt, autoSuspendAfterSeconds
  // and metadata have no such flag, so encoding a Machine does not drop them when they are absent.
  static constexpr auto list = std::make_tuple(
      field("id", &T::ID), field("name", &T::Name), field("desiredState", &T::DesiredState),
      field("state", &T::State), field("revision", &T::Revision),
      field("operationId", &T::OperationID), field("template", &T::Template),
      field("snapshot", &T::Snapshot, omitEmpty), field("image", &T::Image, omitEmpty),
      field("spec", &T::Spec), field("storage", &T::Storage), field("runtime", &T::Runtime),
      field("lastError", &T::LastError, omitEmpty), field("timeoutAt", &T::TimeoutAt),
      field("archiveAt", &T::ArchiveAt, omitEmpty), field("onTimeout", &T::OnTimeout),
      field("autoSuspendAfterSeconds", &T::AutoSuspendAfterSeconds),
      field("autoSuspendedAt", &T::AutoSuspendedAt, omitEmpty), field("metadata", &T::Metadata),
      field("vault", &T::Vault), field("guestUser", &T::GuestUser),
      field("createdAt", &T::CreatedAt), field("updatedAt", &T::UpdatedAt));
};

template <>
struct sv::json::Fields<skelvaneapi::Template> {
  using T = skelvaneapi::Template;
  // The member Default is called "defaultSpec" on the wire, so the two names have to be matched by
  // hand when searching.
  static constexpr auto list = std::make_tuple(
      field("id", &T::ID), field("version", &T::Version), field("digest", &T::Digest),
      field("description", &T::Description, omitEmpty), field("arch", &T::Arch),
      field("runtime", &T::Runtime, omitEmpty), field("defaultSpec", &T::Default),
      field("capabilities", &T::Capabilities, omitEmpty), field("hidden", &T::Hidden, omitEmpty),
      field("preboot", &T::Preboot, omitEmpty), field("prebootSpecs", &T::PrebootSpecs, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::TemplateList> {
  static constexpr auto list =
      std::make_tuple(field("templates", &skelvaneapi::TemplateList::Templates));
};

template <>
struct sv::json::Fields<skelvaneapi::MachineList> {
  using T = skelvaneapi::MachineList;
  // Neither entry has omitEmpty, so a page encoded from this record keeps both keys, even the last
  // page without a cursor.
  static constexpr auto list =
      std::make_tuple(field("machines", &T::Machines), field("nextCursor", &T::NextCursor));
};

template <>
struct sv::json::Fields<skelvaneapi::CreateMachineRequest> {
  using T = skelvaneapi::CreateMachineRequest;
  // DiskGiB travels as "persistentDiskGiB". omitEmpty drops a plain 0 but keeps an optional that
  // holds 0, so autoSuspendAfterSeconds = 0 is sent as "never pause", while timeoutSeconds = 0 is
  // left out.
  static constexpr auto list = std::make_tuple(
      field("name", &T::Name), field("templateId", &T::TemplateID, omitEmpty),
      field("templateVersion", &T::TemplateVersion, omitEmpty),
      field("snapshotId", &T::SnapshotID, omitEmpty), field("imageId", &T::ImageID, omitEmpty),
      field("vcpus", &T::VCPUs, omitEmpty), field("memMiB", &T::MemMiB, omitEmpty),
      field("persistentDiskGiB", &T::DiskGiB, omitEmpty),
      field("rootDiskGiB", &T::RootDiskGiB, omitEmpty),
      field("desiredState", &T::DesiredState, omitEmpty),
      field("timeoutSeconds", &T::TimeoutSeconds, omitEmpty),
      field("onTimeout", &T::OnTimeout, omitEmpty), field("metadata", &T::Metadata, omitEmpty),
      field("archiveSeconds", &T::ArchiveSeconds, omitEmpty),
      field("autoSuspendAfterSeconds", &T::AutoSuspendAfterSeconds, omitEmpty),
      field("vault", &T::Vault, omitEmpty), field("pool", &T::Pool, omitEmpty),
      field("guestUser", &T::GuestUser, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::StartMachineRequest> {
  using T = skelvaneapi::StartMachineRequest;
  // A Vault that holds false is still sent, since the optional has a value; only an absent one is
  // dropped.
  static constexpr auto list =
      std::make_tuple(field("host", &T::Host, omitEmpty), field("vault", &T::Vault, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::StopMachineRequest> {
  // Dropping the 0 is what lets the service's default apply, as the request then names no timeout
  // at all.
  static constexpr auto list = std::make_tuple(
      field("timeoutSeconds", &skelvaneapi::StopMachineRequest::TimeoutSeconds, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::ResumeMachineRequest> {
  static constexpr auto list =
      std::make_tuple(field("vault", &skelvaneapi::ResumeMachineRequest::Vault, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::UpdateMachineRequest> {
  using T = skelvaneapi::UpdateMachineRequest;
  // Metadata is the one entry without omitEmpty. TimeoutSeconds is optional, so the 0 that
  // SetMachineTimeout may assign reaches the service, while a disk size of 0 does not.
  static constexpr auto list =
      std::make_tuple(field("rootDiskGiB", &T::RootDiskGiB, omitEmpty),
                      field("persistentDiskGiB", &T::DiskGiB, omitEmpty),
                      field("timeoutSeconds", &T::TimeoutSeconds, omitEmpty),
                      field("onTimeout", &T::OnTimeout, omitEmpty), field("metadata", &T::Metadata),
                      field("autoSuspendAfterSeconds", &T::AutoSuspendAfterSeconds, omitEmpty),
                      field("vault", &T::Vault, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::VaultLimits> {
  using T = skelvaneapi::VaultLimits;
  static constexpr auto list =
      std::make_tuple(field("maxItems", &T::MaxItems), field("maxBytes", &T::MaxBytes));
};

template <>
struct sv::json::Fields<skelvaneapi::UsageLimits> {
  using T = skelvaneapi::UsageLimits;
  // "machineSpec" and "machineSpecs" are separate keys, one object and one list; decoding either
  // does not fill in the other.
  static constexpr auto list = std::make_tuple(
      field("maxMachines", &T::MaxMachines), field("machineSpec", &T::MachineSpec, omitEmpty),
      field("machineSpecs", &T::MachineSpecs, omitEmpty), field("maxSnapshots", &T::MaxSnapshots),
      field("maxStoredGiB", &T::MaxStoredGiB), field("maxImages", &T::MaxImages),
      field("liveSnapshots", &T::LiveSnapshots, omitEmpty), field("vault", &T::Vault, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::UsageMachineStorage> {
  using T = skelvaneapi::UsageMachineStorage;
  // Nothing is omitted here, so a sandbox without snapshots still shows its zeros.
  static constexpr auto list =
      std::make_tuple(field("id", &T::ID), field("name", &T::Name), field("state", &T::State),
                      field("sizeBytes", &T::SizeBytes), field("diskBytes", &T::DiskBytes),
                      field("snapshots", &T::Snapshots), field("snapshotBytes", &T::SnapshotBytes));
};

template <>
struct sv::json::Fields<skelvaneapi::UsageStorage> {
  using T = skelvaneapi::UsageStorage;
  static constexpr auto list =
      std::make_tuple(field("machines", &T::Machines),
                      field("deletedMachineSnapshots", &T::DeletedMachineSnapshots),
                      field("deletedMachineSnapshotBytes", &T::DeletedMachineSnapshotBytes));
};

template <>
struct sv::json::Fields<skelvaneapi::Usage> {
  using T = skelvaneapi::Usage;
  // "storage" is the only key that can be left out; the totals are written even when they are 0.
  static constexpr auto list =
      std::make_tuple(field("computedAt", &T::ComputedAt), field("logicalBytes", &T::LogicalBytes),
                      field("storedBytes", &T::StoredBytes),
                      field("exclusiveBytes", &T::ExclusiveBytes), field("machines", &T::Machines),
                      field("snapshots", &T::Snapshots), field("images", &T::Images),
                      field("limits", &T::Limits), field("storage", &T::Storage, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::ActivityLeaseRequest> {
  static constexpr auto list = std::make_tuple(
      field("ttlSeconds", &skelvaneapi::ActivityLeaseRequest::TTLSeconds, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::ActivityLease> {
  using T = skelvaneapi::ActivityLease;
  // A new field in ActivityLease also needs an entry here, or it is neither read nor written.
  static constexpr auto list = std::make_tuple(
      field("id", &T::ID), field("machineId", &T::MachineID), field("expiresAt", &T::ExpiresAt));
};
