// /v1/admin/users: every user with their quotas and host pool; quotas set here are what
// GET /v1/usage reports and what creating sandboxes and snapshots is held to.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "devserver/access/ssh/ssh_access.h"
#include "devserver/http/query.h"
#include "devserver/admin/connections.h"
#include "devserver/admin/handlers.h"
#include "devserver/admin/records.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/change.h"
#include "devserver/machines/limits.h"
#include "devserver/machines/templates.h"

namespace devserver {
namespace {

// Four handlers answer the admin requests about users, and each reads or changes the state inside
// a callback given to Call::with. The three that name a user resolve it with pathUser first, so a
// bad ID ends in 400 or 404 before any change. userRecord turns a stored user into its reply form
// for listing, updating and disabling alike. Slow work stays outside the callback: SSH sessions
// are gathered before it, and the directories of a deleted user are removed after it, from the
// list that deleteUser filled in.
SpecRecord specOf(const MachineSize& size) {
  // A MachineSize gives only vCPUs and memory here, so both disk sizes come from the default
  // template. The lookup is dereferenced unchecked: kDefaultTemplate has to name a known template.
  const SpecRecord& d = findTemplate(kDefaultTemplate)->defaultSpec;
  return {.vcpus = size.vcpus,
          .memMiB = size.memMiB,
          .persistentDiskGiB = d.persistentDiskGiB,
          .rootDiskGiB = d.rootDiskGiB};
}

std::vector<SpecRecord> specsOf(const std::vector<MachineSize>& sizes) {
  std::vector<SpecRecord> out;
  for (const auto& size : sizes) out.push_back(specOf(size));
  return out;
}

QuotaLimitsRecord quotaOf(const UsageLimitsRecord& l) {
  return {
      .maxMachines = l.maxMachines, .maxSnapshots = l.maxSnapshots, .maxStoredGiB = l.maxStoredGiB};
}

// An unset time stays unset instead of turning into some default date.
std::optional<sv::Time> timeOf(const std::optional<TimePoint>& t) {
  return t ? std::optional(sv::fromSystemClock(*t)) : std::nullopt;
}

AdminUserRecord userRecord(const State& st, const User& u) {
  AdminUserRecord r;
  r.id = u.id;
  r.login = u.login;
  r.name = u.name;
  r.createdAt = sv::fromSystemClock(u.createdAt);
  r.lastLoginAt = sv::fromSystemClock(u.lastLoginAt);
  // Looked up with find because st is const; a user without an entry keeps the record's zero
  // counts.
  if (auto mine = st.sandboxes.find(u.id); mine != st.sandboxes.end()) {
    r.machines = static_cast<int64_t>(mine->second.machines.size());
    r.snapshots = static_cast<int64_t>(mine->second.snapshots.list().size());
  }
  // Computed by the storage usage run, like the totals of the storage report.
  if (st.storage.usage.computedAt) {
    // Once a run has finished, a user it has no figure for reports 0. Before that storedBytes
    // stays unset, so "not computed" can be told from "nothing stored".
    auto stored = st.storage.storedBytes.find(u.id);
    r.storedBytes = stored == st.storage.storedBytes.end() ? 0 : stored->second;
  }
  r.allowlisted = u.activated;
  r.admin = u.admin;
  // Both keys carry the same time, and both stay unset for a user who is not activated, whatever
  // activatedAt holds.
  if (u.activated) r.accessGrantedAt = r.activatedAt = timeOf(u.activatedAt);
  r.disabledAt = timeOf(u.disabledAt);
  // A disabled user can still be allowlisted, but is not allowed.
  r.allowed = u.activated && !u.disabledAt;
  // These three are the user's own settings, unset where the default applies; limits below holds
  // what usageLimits makes of them.
  r.maxMachines = u.quota.maxMachines;
  r.maxSnapshots = u.quota.maxSnapshots;
  r.maxStoredGiB = u.quota.maxStoredGiB;
  r.limits = quotaOf(usageLimits(u));
  r.defaultLimits = quotaOf(usageLimits());
  r.machineSpecs = specsOf(u.quota.machineSpecs.value_or(defaultMachineSizes()));
  r.grantableSpecs = specsOf(grantableMachineSizes());
  r.pool = u.pool;
  return r;
}

// The user a path names by decimal ID; otherwise the 400 or 404.
Outcome<User*> pathUser(State& st, const std::string& text) {
  // The pointer handed back refers to an entry of st.accounts, so callers use it only inside the
  // callback that gave them st.
  auto id = parseInt64(text);
  if (!id) return refuse(statusError(400, fmt::format("user ID \"{}\" is not a number", text)));
  User* u = st.accounts.findUser(*id);
  if (!u) return refuse(statusError(404, fmt::format("no such user: {}", *id)));
  return u;
}

// A quota key: absent leaves it, 0 (or null) restores the default, more sets it.
sv::Result<std::optional<std::optional<int64_t>>> quotaKey(const nlohmann::json& body,
                                                           const char* key) {
  // The outer optional tells whether the key was sent, the inner one what to store. No key gives
  // an empty outer one, 0 gives an outer one holding nullopt, and 5 gives an outer one holding 5.
  if (!body.contains(key)) return std::optional<std::optional<int64_t>>();
  auto v = field<int64_t>(body, key, Null::Zero, fmt::format("\"{}\" must be a number", key));
  if (!v) return v.error();
  int64_t n = v->value_or(0);
  if (n < 0) return sv::Error::make(fmt::format("\"{}\" must not be negative", key));
  // The conditional has type optional<int64_t>, so the outer optional is filled even when n is 0.
  // Returning a bare nullopt instead would read as an absent key and leave the old quota standing.
  return std::optional<std::optional<int64_t>>(n == 0 ? std::nullopt : std::optional(n));
}

// All or nothing: the first bad entry ends the parse with its error. An empty list is valid and
// gives an empty vector, which updateUser takes as a reset; duplicates are kept.
sv::Result<std::vector<MachineSize>> sizesOf(const nlohmann::json& list) {
  if (!list.is_array()) return sv::Error::make("\"machineSpecs\" must be a list");
  std::vector<MachineSize> sizes;
  auto grantable = grantableMachineSizes();
  for (const auto& spec : list) {
    // The object and key checks come first because operator[] on a const json must not be asked
    // for a key that is not there.
    if (!spec.is_object() || !spec.contains("vcpus") || !spec.contains("memMiB") ||
        !spec["vcpus"].is_number_integer() || !spec["memMiB"].is_number_integer())
      return sv::Error::make(
          "each of \"machineSpecs\" needs whole numbers \"vcpus\" and \"memMiB\"");
    MachineSize size{spec["vcpus"].get<int64_t>(), spec["memMiB"].get<int64_t>()};
    // The pair has to match as a whole: vCPUs from one grantable size with the memory of another
    // are refused.
    if (std::find(grantable.begin(), grantable.end(), size) == grantable.end())
      return sv::Error::make(fmt::format("{} vCPUs with {} MiB is not a size that can be granted",
                                         size.vcpus, size.memMiB));
    sizes.push_back(size);
  }
  return sizes;
}

// Applies a PATCH body to u, or gives its refusal without changing anything.
std::optional<Reply> updateUser(State& st, User& u, const nlohmann::json& body) {
  static const std::set<std::string> kKeys = {"maxMachines", "maxSnapshots", "maxStoredGiB", "pool",
                                              "machineSpecs"};
  // The error is shared by all the checks below, which run to the end before the first assignment
  // to u.
  sv::Error err;
  // nlohmann::json keeps object keys sorted, so of several unknown keys the alphabetically first
  // is named.
  for (const auto& [key, _] : body.items())
    if (!kKeys.contains(key) && !err) err = sv::Error::make(fmt::format("unknown key \"{}\"", key));
  auto machines = keepFirstError(quotaKey(body, "maxMachines"), err);
  auto snapshots = keepFirstError(quotaKey(body, "maxSnapshots"), err);
  auto stored = keepFirstError(quotaKey(body, "maxStoredGiB"), err);
  auto pool = keepFirstError(optionalText(body, "pool"), err);
  std::optional<std::vector<MachineSize>> sizes;
  if (!err && body.contains("machineSpecs") && !body["machineSpecs"].is_null())
    sizes = keepFirstError(sizesOf(body["machineSpecs"]), err);
  if (!err && pool && !st.hosts.knownPool(*pool))
    err = sv::Error::make(fmt::format("no host pool is named \"{}\"", *pool));
  // The last way out with a refusal; everything after it only assigns values already checked,
  // which is what keeps a refused update from being half applied.
  if (err) return statusError(400, "invalid user update: " + err.message());
  // The test asks whether the key was sent. The value stored may itself be nullopt, which is how a
  // 0 clears the user's own quota.
  if (machines) u.quota.maxMachines = *machines;
  if (snapshots) u.quota.maxSnapshots = *snapshots;
  if (stored) u.quota.maxStoredGiB = *stored;
  if (pool) u.pool = poolName(*pool);
  // An empty list, or null, gives the default sizes back.
  if (body.contains("machineSpecs"))
    u.quota.machineSpecs = sizes && !sizes->empty() ? sizes : std::nullopt;
  return std::nullopt;
}

// Disabling a user ends their sign-ins and frees the hosts of their sandboxes: running ones
// are paused, paused ones deleted; stopped ones and those in error stay as they are, and those
// with an operation under way are counted as pending. live: the SSH sessions as of the call.
nlohmann::ordered_json setDisabled(State& st, User& u, bool disable, TimePoint now,
                                   std::vector<SshSession> live) {
  // suspended and deleted count the operations started by this call, not ones that have finished.
  struct Counts {
    int64_t suspended = 0, deleted = 0, pending = 0, connections = 0;
  } n;
  if (disable) {
    // Disabling a user twice keeps the time of the first call.
    if (!u.disabledAt) u.disabledAt = now;
    st.accounts.signOutEverywhere(u.id);
    auto sessions = sandboxSessions(std::move(live), st);
    std::set<std::string> leaving;
    auto& machines = st.sandboxes[u.id].machines;
    // all() gives const records, so each is looked up again by ID for one that can be changed. The
    // ID comes from the same collection, hence no check of the result.
    for (const MachineRecord* found : machines.all()) {
      MachineRecord& m = *machines.byId(found->id);
      const char* type = m.state == "running"     ? "suspend"
                         : m.state == "suspended" ? "delete"
                                                  : nullptr;
      // Tested before type, so a sandbox with an operation under way counts as pending in whatever
      // state it is, even one that would otherwise be left alone.
      if (m.operationId) {
        n.pending++;
        continue;
      }
      if (!type) continue;
      // Only sandboxes about to be suspended are noted, so connectionsClosed leaves out sessions
      // on pending ones.
      if (m.state == "running") leaving.insert(m.id);
      Operation& op = runChange(st, findChange(type), u.id, u.login, "", m, now);
      op.rec.trigger = "admin";
      (std::string_view(type) == "suspend" ? n.suspended : n.deleted)++;
    }
    n.connections = sessionsOn(sessions, leaving);
  } else {
    // Only the mark is cleared: sandboxes paused or deleted by the disabling are not brought back,
    // and all the counts in the reply are 0.
    u.disabledAt = std::nullopt;
  }
  // Encoded after the changes, so disabledAt and allowed show the new state.
  auto j = sv::json::encode(userRecord(st, u)).value();
  j["machinesSuspended"] = n.suspended;
  // Pausing keeps all that stopping would, so none is stopped.
  j["machinesStopped"] = 0;
  j["machinesDeleted"] = n.deleted;
  j["machinesPending"] = n.pending;
  j["connectionsClosed"] = n.connections;
  return j;
}

// The directories a deleted user leaves, removed once the lock is let go.
struct LeftUserFiles {
  // A copy of st.files, so that remove() needs no access to the state.
  SandboxFiles files;
  std::vector<std::string> machines, snapshots;

  void remove() const {
    for (const auto& id : machines) files.removeMachine(id);
    for (const auto& id : snapshots) files.removeSnapshot(id);
  }
};

// Deleting a user takes every sandbox and snapshot of theirs at once; their files are left in
// gone for the caller to remove.
DeletedUserRecord deleteUser(State& st, const User& u, TimePoint now, LeftUserFiles& gone) {
  gone.files = st.files;
  DeletedUserRecord r;
  r.id = u.id;
  r.login = u.login;
  r.deletedAt = sv::fromSystemClock(now);
  if (auto mine = st.sandboxes.find(u.id); mine != st.sandboxes.end()) {
    for (const MachineRecord* m : mine->second.machines.all()) {
      r.machines++;
      // An operation under way does not hold up the deletion; it is only counted.
      if (m->operationId) r.busyMachines++;
      gone.machines.push_back(m->id);
      // These entries are kept by machine ID outside st.sandboxes, so erasing the user's sandboxes
      // would leave them behind.
      st.vault.machines.erase(m->id);
      st.access.lastAccess.erase(m->id);
      st.hosts.unplace(m->id);
    }
    for (const SnapshotRecord& snap : mine->second.snapshots.list()) {
      r.snapshots++;
      gone.snapshots.push_back(snap.id);
      st.storage.snapshotPools.erase(snap.id);
    }
    // Has to follow both loops, whose records belong to this entry.
    st.sandboxes.erase(mine);
  }
  st.vault.users.erase(u.id);
  // Comes last because u refers to the account being removed.
  st.accounts.removeUser(u.id);
  return r;
}

}  // namespace

Reply listAdminUsers(Call& c) {
  AdminUserListRecord list;
  c.with([&](State& st) {
    for (const auto& [id, u] : st.accounts.users) {
      list.users.push_back(userRecord(st, u));
      // The reference holds only until the next push_back, which may move the records.
      const AdminUserRecord& r = list.users.back();
      if (r.allowed) list.allowed++;
      // Someone disabled before being activated is in neither count. With one active user, one
      // activated but disabled, and one neither, total is 3, allowed 1, waitlisted 1, and
      // allowlist has two IDs.
      if (!u.activated && !u.disabledAt) list.waitlisted++;
      if (r.allowlisted) list.allowlist.push_back(id);
      if (u.admin) list.admins.push_back(id);
    }
  });
  list.total = static_cast<int64_t>(list.users.size());
  return jsonReply(200, sv::json::encode(list).value());
}

Reply updateAdminUser(Call& c) {
  // Parsed before the state is taken, so a malformed body is refused without looking up the user.
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  return c.with([&](State& st) -> Reply {
    auto u = pathUser(st, c.req.matches[1]);
    if (!u) return u.error();
    if (auto refused = updateUser(st, **u, *body)) return *refused;
    return jsonReply(200, sv::json::encode(userRecord(st, **u)).value());
  });
}

Reply setAdminUserDisabled(Call& c) {
  // Any other action than "disable" takes the enabling path.
  bool disable = c.req.matches[2] == "disable";
  // Listing the sessions reads /proc, which is no work for under the lock.
  std::vector<SshSession> live;
  if (disable) live = c.server.access().sessions();
  Reply reply = c.with([&](State& st) -> Reply {
    auto u = pathUser(st, c.req.matches[1]);
    if (!u) return u.error();
    // Only disabling is barred for one's own account; enabling it goes through.
    if (disable && (*u)->id == c.caller().userId)
      return conflict("you cannot disable your own account");
    return jsonReply(200, setDisabled(st, **u, disable, c.server.clock().now(), std::move(live)));
  });
  // Comes after the callback, when the operations started by setDisabled are already recorded; it
  // also runs after a refusal.
  c.server.driver().kick();
  return reply;
}

Reply deleteAdminUser(Call& c) {
  // Lives outside the callback so that the IDs collected in it are still there for remove().
  LeftUserFiles gone;
  Reply reply = c.with([&](State& st) -> Reply {
    auto u = pathUser(st, c.req.matches[1]);
    if (!u) return u.error();
    if ((*u)->id == c.caller().userId) return conflict("you cannot delete your own account");
    return jsonReply(200,
                     sv::json::encode(deleteUser(st, **u, c.server.clock().now(), gone)).value());
  });
  // After a refusal both lists are empty and nothing is removed.
  gone.remove();
  return reply;
}

}  // namespace devserver
