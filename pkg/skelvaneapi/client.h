// The typed client of the sandbox service: its calls, and the one routine that sends them.
// Declarations only: the JSON side of the calls is in client_json.h, so that including this
// header does not compile the JSON library.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/context.h"
#include "internal/error.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/access.h"
#include "pkg/skelvaneapi/admin_hosts.h"
#include "pkg/skelvaneapi/admin_machines.h"
#include "pkg/skelvaneapi/admin_users.h"
#include "pkg/skelvaneapi/errors.h"
#include "pkg/skelvaneapi/machines.h"
#include "pkg/skelvaneapi/operation.h"
#include "pkg/skelvaneapi/publicports.h"
#include "pkg/skelvaneapi/snapshots.h"
#include "pkg/skelvaneapi/types.h"
#include "pkg/skelvaneapi/vault.h"

namespace sv {
class HttpClient;
}  // namespace sv

namespace skelvaneapi {

// Defined in admin_storage.h, which compiles the JSON library for a job's raw counters.
struct AdminStorage;

using Duration = std::chrono::nanoseconds;

// Where the credential of authenticated calls comes from.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual sv::Result<std::string> Token(const sv::Context& ctx) = 0;
};

// Always yields the same credential; carries API keys.
class StaticToken : public TokenSource {
 public:
  explicit StaticToken(std::string token) : token_(std::move(token)) {}
  sv::Result<std::string> Token(const sv::Context&) override { return token_; }

 private:
  std::string token_;
};

// Returned, without sending anything, by calls that need an idempotency key and got none.
sv::Error missingKeyError();

// "ik_" and 32 lower-case base-32 characters from 20 secure random bytes; an error only when
// the system cannot give secure random bytes.
sv::Result<std::string> NewIdempotencyKey();

// "/v1/machines/<escaped id><suffix>".
std::string mpath(std::string_view id, std::string_view suffix = "");
// "/files?path=<escaped path>", the root when path is empty: where file browsing reads.
std::string filesSuffix(std::string_view path);

// Which credential a request carries.
enum class Auth {
  none,   // sign-in and refresh, the calls a credential comes from
  token,  // the token source's, when the client has one
};

// One request to the service.
struct Request {
  std::string method;
  std::string path;                   // and query, after the base URL
  std::optional<std::string> body{};  // JSON text
  Auth auth = Auth::token;
  // Absent on reads. Changes carry one, and an empty one is refused with missingKeyError()
  // before anything is sent.
  std::optional<std::string> idempotencyKey{};
};

// The time and the pauses of waits, replaceable so that tests can run a wait on fake time.
using Clock = std::chrono::steady_clock;
using NowFunc = std::function<Clock::time_point()>;
using SleepFunc = std::function<sv::Error(const sv::Context&, Duration)>;
// The defaults: the steady clock, and a sleep that ends at once with the cancellation error
// when ctx is cancelled.
Clock::time_point steadyNow();
sv::Error contextSleep(const sv::Context& ctx, Duration d);

struct Client {
  std::string BaseURL;
  sv::HttpClient* HTTP = nullptr;  // not owned; required: without one every call fails
  std::shared_ptr<TokenSource> Tokens;
  std::string UserAgent;
  Duration PollInitial{0};
  Duration PollMax{0};
  Duration PollFailureWindow{0};
  Duration OperationWait{0};
  // The overall limit of each request; 0 leaves the HTTP client's own. A copy of a client with
  // its own limit shares the connections of the original.
  Duration Timeout{0};
  NowFunc Now = steadyNow;
  SleepFunc Sleep = contextSleep;

  // One request: the body of its 2xx answer, as received. Any other status is an APIError.
  sv::Result<std::string> roundTrip(const sv::Context& ctx, const Request& req) const;

  // The typed forms, defined in client_json.h: the answer decoded as T, or T{} when its body
  // is blank; send also writes body as the request's JSON.
  template <class T>
  sv::Result<T> call(const sv::Context& ctx, const Request& req) const;
  template <class T, class Body>
  sv::Result<T> send(const sv::Context& ctx, Request req, const Body& body) const;

  // Sign-in, refresh, logout and identity (client.cpp). Sign-in and refresh never authenticate.
  sv::Result<DeviceStart> StartDeviceLogin(const sv::Context& ctx) const;
  sv::Result<DeviceStart> StartDeviceLoginWith(const sv::Context& ctx,
                                               const DeviceStartRequest& req) const;
  sv::Result<skelvaneapi::Tokens> PollDeviceToken(const sv::Context& ctx,
                                                  const std::string& deviceCode) const;
  sv::Result<skelvaneapi::Tokens> ExchangeCLICode(const sv::Context& ctx, const std::string& code,
                                                  const std::string& codeVerifier,
                                                  const std::string& redirectURI) const;
  sv::Result<skelvaneapi::Tokens> Refresh(const sv::Context& ctx,
                                          const std::string& refreshToken) const;
  sv::Error Logout(const sv::Context& ctx) const;
  sv::Result<skelvaneapi::Me> Me(const sv::Context& ctx) const;

  // API keys (apikeys.cpp). Absent scopes are sent as null; 0 days means no expiry.
  sv::Result<CreatedAPIKey> CreateAPIKey(const sv::Context& ctx, const std::string& name,
                                         const std::optional<std::vector<std::string>>& scopes,
                                         int64_t expiresInDays) const;
  sv::Result<std::vector<APIKey>> ListAPIKeys(const sv::Context& ctx) const;
  sv::Error RevokeAPIKey(const sv::Context& ctx, const std::string& id) const;

  // Invites (invites.cpp). Listing, creating, revoking and deleting are for admins.
  sv::Result<Activation> RedeemInvite(const sv::Context& ctx, const std::string& code) const;
  sv::Result<std::vector<Invite>> ListInvites(const sv::Context& ctx) const;
  // Zero count and uses, an empty role or note and no expiry leave the choice to the service.
  sv::Result<std::vector<Invite>> CreateInvites(const sv::Context& ctx, int64_t count,
                                                int64_t maxUses, const std::string& role,
                                                const std::optional<sv::Time>& expiresAt,
                                                const std::string& note) const;
  sv::Result<Invite> RevokeInvite(const sv::Context& ctx, const std::string& id) const;
  sv::Error DeleteInvite(const sv::Context& ctx, const std::string& id) const;

  // Sandboxes, templates and usage (machines.cpp). Calls taking a key refuse an empty one
  // with missingKeyError() before sending anything.
  sv::Result<std::vector<Template>> Templates(const sv::Context& ctx) const;
  sv::Result<MachineList> ListMachines(const sv::Context& ctx, const std::string& cursor,
                                       int64_t limit) const;
  sv::Result<MachineList> ListMachinesWith(const sv::Context& ctx,
                                           const ListMachinesOptions& opts) const;
  sv::Result<std::vector<Machine>> ListAllMachines(const sv::Context& ctx) const;
  // Every page, in order; only sandboxes carrying every metadata pair.
  sv::Result<std::vector<Machine>> ListAllMachinesWith(
      const sv::Context& ctx, const std::map<std::string, std::string>& metadata) const;
  sv::Result<Operation> CreateMachine(const sv::Context& ctx, const std::string& key,
                                      const CreateMachineRequest& req) const;
  // id may also be a plain name; the service resolves either.
  sv::Result<Machine> GetMachine(const sv::Context& ctx, const std::string& id) const;
  sv::Result<Operation> StartMachine(const sv::Context& ctx, const std::string& key,
                                     const std::string& id,
                                     const StartMachineRequest& req = {}) const;
  sv::Result<Operation> StopMachine(const sv::Context& ctx, const std::string& key,
                                    const std::string& id,
                                    const StopMachineRequest& req = {}) const;
  sv::Result<Operation> SuspendMachine(const sv::Context& ctx, const std::string& key,
                                       const std::string& id) const;
  sv::Result<Operation> ResumeMachine(const sv::Context& ctx, const std::string& key,
                                      const std::string& id) const;
  sv::Result<Operation> ResumeMachineWith(const sv::Context& ctx, const std::string& key,
                                          const std::string& id,
                                          const ResumeMachineRequest& req) const;
  sv::Result<Operation> DeleteMachine(const sv::Context& ctx, const std::string& key,
                                      const std::string& id) const;
  // 0 clears the timeout; N sets it to N seconds from now.
  sv::Result<Machine> SetMachineTimeout(const sv::Context& ctx, const std::string& key,
                                        const std::string& id, int64_t seconds) const;
  sv::Result<Machine> UpdateMachine(const sv::Context& ctx, const std::string& key,
                                    const std::string& id, const UpdateMachineRequest& req) const;
  sv::Result<skelvaneapi::Usage> Usage(const sv::Context& ctx) const;
  // Resumes a sandbox that paused itself for being idle; the service answers once it runs
  // or after its own wait.
  sv::Result<Machine> WakeMachine(const sv::Context& ctx, const std::string& id) const;

  // Operations (operations.cpp).
  sv::Result<Operation> GetOperation(const sv::Context& ctx, const std::string& id) const;
  // Asks the service to hold the read for up to wait, answering early when the operation
  // changes; a wait of zero or less is a plain read.
  sv::Result<Operation> GetOperationWait(const sv::Context& ctx, const std::string& id,
                                         Duration wait) const;
  // Reads the operation until it is done, with long polling and a growing interval between
  // reads that show nothing new. A failed operation is a result, not an error. progress,
  // when given, sees every successful read.
  sv::Result<Operation> WaitOperation(const sv::Context& ctx, const std::string& id,
                                      const std::function<void(Operation)>& progress = {}) const;

  // Activity leases keep a sandbox from counting as idle (activity.cpp).
  sv::Result<ActivityLease> PutActivityLease(const sv::Context& ctx, const std::string& id,
                                             const std::string& leaseID,
                                             const ActivityLeaseRequest& req) const;
  sv::Error DeleteActivityLease(const sv::Context& ctx, const std::string& id,
                                const std::string& leaseID) const;

  // Snapshots (snapshots.cpp). Creation and deletion refuse an empty key.
  sv::Result<Snapshot> CreateSnapshot(const sv::Context& ctx, const std::string& key,
                                      const std::string& machineID,
                                      const CreateSnapshotRequest& req) const;
  sv::Result<std::vector<Snapshot>> ListSnapshots(const sv::Context& ctx) const;
  sv::Result<Snapshot> GetSnapshot(const sv::Context& ctx, const std::string& id) const;
  // The snapshot's root file system at path ("" is "/").
  sv::Result<Files> SnapshotFiles(const sv::Context& ctx, const std::string& id,
                                  const std::string& path) const;
  sv::Error DeleteSnapshot(const sv::Context& ctx, const std::string& key,
                           const std::string& id) const;
  // Deprecated names from when snapshots were called images; same requests, same paths.
  sv::Result<Snapshot> CreateImage(const sv::Context& ctx, const std::string& key,
                                   const std::string& machineID,
                                   const CreateSnapshotRequest& req) const;
  sv::Result<std::vector<Snapshot>> ListImages(const sv::Context& ctx) const;
  sv::Result<Snapshot> GetImage(const sv::Context& ctx, const std::string& id) const;
  sv::Result<Files> ImageFiles(const sv::Context& ctx, const std::string& id,
                               const std::string& path) const;
  sv::Error DeleteImage(const sv::Context& ctx, const std::string& key,
                        const std::string& id) const;

  // Reaching into a sandbox (access.cpp).
  sv::Result<skelvaneapi::ConnectionInfo> ConnectionInfo(const sv::Context& ctx,
                                                         const std::string& id) const;
  // A certificate for req's public key; refuses an empty key. Sending the same key again
  // gives the same certificate.
  sv::Result<Connection> CreateConnection(const sv::Context& ctx, const std::string& key,
                                          const std::string& id,
                                          const CreateConnectionRequest& req) const;
  sv::Result<SSHToken> CreateSSHToken(const sv::Context& ctx, const std::string& id,
                                      const CreateSSHTokenRequest& req) const;
  sv::Result<SSHTokenList> ListSSHTokens(const sv::Context& ctx, const std::string& id) const;
  // Revokes every token of the sandbox and closes their sessions.
  sv::Result<SSHTokensRevoked> RevokeSSHTokens(const sv::Context& ctx, const std::string& id) const;
  sv::Error RevokeSSHToken(const sv::Context& ctx, const std::string& id,
                           const std::string& tokenID) const;
  // ref is a sandbox ID or a name; the service resolves either.
  sv::Result<ExecResult> Exec(const sv::Context& ctx, const std::string& ref,
                              const ExecRequest& req) const;
  // The running sandbox's live file system at path ("" is "/").
  sv::Result<Files> MachineFiles(const sv::Context& ctx, const std::string& id,
                                 const std::string& path) const;
  sv::Result<VeskConnection> CreateVeskConnection(const sv::Context& ctx, const std::string& id,
                                                  const std::string& scope) const;

  // Public ports (publicports.cpp).
  sv::Result<PublicPort> PublishPort(const sv::Context& ctx, const std::string& id,
                                     const PublishPortRequest& req) const;
  sv::Result<PublicPortList> ListPublicPorts(const sv::Context& ctx, const std::string& id) const;
  // Every published port of the user's sandboxes.
  sv::Result<PublicPortList> ListAllPublicPorts(const sv::Context& ctx) const;
  sv::Error UnpublishPort(const sv::Context& ctx, const std::string& id, int64_t port) const;
  // Installs the sandbox's own skelvane-port command.
  sv::Error InstallPortAgent(const sv::Context& ctx, const std::string& id) const;

  // The vault (vault.cpp). Names and IDs go in the path as one escaped segment.
  sv::Result<std::vector<VaultItem>> ListVaultItems(const sv::Context& ctx) const;
  sv::Result<VaultItem> PutVaultItem(const sv::Context& ctx, const std::string& name,
                                     const PutVaultItemRequest& req) const;
  sv::Error ImportVaultItems(const sv::Context& ctx, const ImportVaultItemsRequest& req) const;
  sv::Result<VaultItem> UpdateVaultItem(const sv::Context& ctx, const std::string& name,
                                        const UpdateVaultItemRequest& req) const;
  sv::Error DeleteVaultItem(const sv::Context& ctx, const std::string& name) const;
  // What the sandbox gets, without writing anything into it.
  sv::Result<MachineVault> GetMachineVault(const sv::Context& ctx, const std::string& id) const;
  // Writes the current items into the running sandbox now; a failed write is a result whose
  // Error says why, not an error.
  sv::Result<VaultApplied> PushMachineVault(const sv::Context& ctx, const std::string& id) const;

  // The operator interface (admin_*.cpp): only admins may call it, everyone else gets the
  // service's error. User IDs go in the path in decimal, other IDs and names escaped as one
  // segment.
  // Users (admin_users.cpp).
  sv::Result<AdminUserDisableResult> SetUserDisabledResult(const sv::Context& ctx, int64_t id,
                                                           bool disable) const;
  sv::Result<AdminUser> SetUserDisabled(const sv::Context& ctx, int64_t id, bool disable) const;
  sv::Result<DeletedUser> DeleteUser(const sv::Context& ctx, int64_t id) const;
  sv::Result<AdminUser> UpdateUser(const sv::Context& ctx, int64_t id,
                                   const UpdateUserRequest& req) const;
  sv::Result<AdminUserList> ListUsers(const sv::Context& ctx) const;
  // Hosts (admin_hosts.cpp).
  sv::Result<std::vector<AdminHost>> ListHosts(const sv::Context& ctx) const;
  sv::Result<AdminHost> SetHostEnabled(const sv::Context& ctx, const std::string& name,
                                       bool enabled) const;
  // Starts moving every sandbox off the host, and turns its scheduling off.
  sv::Result<HostDrain> DrainHost(const sv::Context& ctx, const std::string& name) const;
  sv::Result<HostDrain> HostDrainStatus(const sv::Context& ctx, const std::string& name) const;
  // Every user's sandboxes, operations and connections, and pool moves (admin_machines.cpp).
  sv::Result<std::vector<AdminMachine>> ListAdminMachines(const sv::Context& ctx) const;
  sv::Result<AdminMachineList> QueryAdminMachines(const sv::Context& ctx,
                                                  const AdminMachinesQuery& q) const;
  sv::Result<AdminMachineDetail> GetAdminMachine(const sv::Context& ctx,
                                                 const std::string& id) const;
  // Queue the change and close the sandbox's SSH connections; nothing waits for it.
  sv::Result<AdminMachineActionResult> AdminStopMachine(const sv::Context& ctx,
                                                        const std::string& id) const;
  sv::Result<AdminMachineActionResult> AdminSuspendMachine(const sv::Context& ctx,
                                                           const std::string& id) const;
  sv::Result<Operation> AdminDeleteMachine(const sv::Context& ctx, const std::string& id) const;
  sv::Result<MovePoolResult> MoveMachinePool(const sv::Context& ctx, const std::string& id,
                                             const MovePoolRequest& req) const;
  // Moves the snapshot to req's pool, or with copy leaves it and makes a copy there.
  sv::Result<MovePoolResult> MoveSnapshotPool(const sv::Context& ctx, const std::string& id,
                                              bool copy, const MovePoolRequest& req) const;
  sv::Result<AdminOperationList> ListAdminOperations(const sv::Context& ctx,
                                                     const AdminOperationsQuery& q) const;
  sv::Result<std::vector<AdminConnection>> ListAdminConnections(const sv::Context& ctx) const;
  sv::Error CloseAdminConnection(const sv::Context& ctx, const std::string& id) const;
  // Storage (admin_storage.cpp).
  sv::Result<skelvaneapi::AdminStorage> AdminStorage(const sv::Context& ctx) const;
};

// A client for baseURL (trailing slashes removed) with no other settings.
Client NewClient(std::string_view baseURL, sv::HttpClient* http, std::shared_ptr<TokenSource> ts);
Client NewAPIKeyClient(std::string_view baseURL, sv::HttpClient* http, const std::string& key);

}  // namespace skelvaneapi
