// /v1/admin/machines and /v1/admin/snapshots: every user's sandboxes, changed through the same
// operations their owners' requests run, and moving sandboxes and snapshots between host pools.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <set>

#include "devserver/access/ssh/ssh_access.h"
#include "devserver/http/query.h"
#include "devserver/admin/connections.h"
#include "devserver/admin/handlers.h"
#include "devserver/admin/records.h"
#include "devserver/core/ids.h"
#include "devserver/core/names.h"
#include "devserver/hosts/hosts.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/all_sandboxes.h"
#include "devserver/machines/change.h"

namespace devserver {
namespace {

// Lets operators list, inspect, stop, suspend, delete and move sandboxes, and move or copy
// snapshots, whoever owns them. Listing builds and filters records under the lock, then sorts and
// pages those copies outside it. Stop, suspend and delete share one path, which starts the owner's
// operation and afterwards kicks the driver. Moves take the lock twice: first to check the request
// and note what the file work needs, then, with the files sized or copied, to check again and
// record the result.
constexpr int64_t kAdminMaxLimit = 1000;

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, and a plain char holding a
  // non-ASCII byte can be negative, so each byte goes through unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The pool as results name it.
std::string poolLabel(const std::string& pool) {
  // State keeps the default pool as an empty string; this is the way back to the name that
  // requests use for it.
  return pool.empty() ? "default" : pool;
}

// When each sandbox's state last changed: as an operation began (into creating, stopping...)
// or ended, by sandbox ID.
std::map<std::string, TimePoint> stateChanges(const State& st) {
  std::map<std::string, TimePoint> at;
  for (const Operation& op : st.ops.list) {
    // An operation that was done at once changed nothing.
    if (op.stages.empty()) continue;
    // An operation that is done counts from its last update, one still under way from its
    // creation. With one done at 10:05 and another begun at 10:20 and not yet done, the sandbox's
    // state changed at 10:20.
    auto t = timePointOf(op.done() ? op.rec.updatedAt : op.rec.createdAt);
    // The first lookup of an ID creates a time point at the epoch, which max then replaces with
    // the operation's own time, so the order of the list does not matter.
    auto& latest = at[op.rec.machineId];
    latest = std::max(latest, t);
  }
  return at;
}

// Joins what accounts, hosts, operations, access and ports know of one sandbox; whatever has no
// entry leaves its field unset or empty. Callers run syncPlacement first, so that host and pool
// are current, and pass in changes, so that listing many sandboxes scans the operations for it
// just once.
AdminMachineRecord machineRecord(const State& st, int64_t ownerId, const MachineRecord& m,
                                 const std::map<std::string, TimePoint>& changes) {
  AdminMachineRecord r;
  r.machine = m;
  r.ownerId = ownerId;
  if (const auto u = st.accounts.users.find(ownerId); u != st.accounts.users.end()) {
    r.ownerLogin = u->second.login;
    r.ownerName = u->second.name;
  }
  if (const Placement* p = st.hosts.placementOf(m.id)) {
    // A placement may name a pool but no host. The host is then left unset rather than set to an
    // empty name.
    if (!p->host.empty()) r.host = p->host;
    r.pool = p->pool;
  }
  // The sandbox holds only the operation's ID, so the field stays unset when no operation with
  // that ID is found.
  if (m.operationId)
    if (const Operation* op = st.ops.find(*m.operationId)) r.operation = op->rec;
  if (auto c = changes.find(m.id); c != changes.end())
    r.stateChangedAt = sv::fromSystemClock(c->second);
  auto access = st.access.lastAccess.find(m.id);
  if (access != st.access.lastAccess.end()) r.lastAccessAt = sv::fromSystemClock(access->second);
  // A running sandbox pauses itself once idle for its time since it was last used or began.
  if (m.state == "running" && m.autoSuspendAfterSeconds) {
    // The latest of three times counts. Created at 10:00, changed at 10:30 and last used at 10:45
    // with a limit of 600 seconds gives 10:55.
    TimePoint since = timePointOf(m.createdAt);
    if (r.stateChangedAt) since = std::max(since, timePointOf(*r.stateChangedAt));
    if (access != st.access.lastAccess.end()) since = std::max(since, access->second);
    r.idleSuspendAt = sv::fromSystemClock(since + std::chrono::seconds(*m.autoSuspendAfterSeconds));
  }
  // Only the owner's own snapshots are searched, not those of other users.
  if (auto mine = st.sandboxes.find(ownerId); mine != st.sandboxes.end())
    for (const SnapshotRecord& snap : mine->second.snapshots.list())
      if (snap.sourceMachineId == m.id) r.snapshots++;
  for (const PublishedPort& port : st.ports.ports)
    if (port.record.machineId == m.id) r.publicPorts++;
  return r;
}

// The filters of one listing, where an empty string or an empty set lets every sandbox through. A
// limit of 0 means no limit. Text in q is already in lower case, while owner is kept as given,
// since it may be an ID or a login.
struct AdminListQuery {
  std::string q, host, templateId, owner, sort, order;
  std::set<std::string> states;
  int64_t limit = 0, offset = 0;
};

// Checks sort, order, limit and offset before any state is read, so that sortRecords and the
// paging can take their values as valid. The first bad parameter decides the error.
Outcome<AdminListQuery> readQuery(const Request& req) {
  AdminListQuery q;
  q.q = lower(req.param("q"));
  q.host = req.param("host");
  q.templateId = req.param("template");
  q.owner = req.param("owner");
  q.sort = req.param("sort");
  q.order = req.param("order");
  std::string states = req.param("state");
  // Splits at commas and skips empty parts. For "running,,stopped" the comma at 7 ends "running",
  // the one at 8 adds nothing as start is 8 too, and the last part runs from 9 to the end at 16;
  // start is then 17 and the loop ends.
  for (size_t start = 0; start <= states.size() && !states.empty();) {
    // With no further comma, find returns npos, which min turns into the end of the text, so the
    // last part needs no case of its own.
    size_t comma = std::min(states.find(',', start), states.size());
    if (comma > start) q.states.insert(states.substr(start, comma - start));
    start = comma + 1;
  }
  static const std::set<std::string> kSorts = {"",      "created", "updated", "name",
                                               "owner", "state",   "host",    "lastAccess"};
  if (!kSorts.contains(q.sort))
    return refuse(statusError(
        400, fmt::format("invalid sort \"{}\": want created, updated, name, owner, state, "
                         "host or lastAccess",
                         q.sort)));
  if (q.order != "" && q.order != "asc" && q.order != "desc")
    return refuse(statusError(400, fmt::format("invalid order \"{}\": want asc or desc", q.order)));
  // 0 is allowed and is also what a request without a limit gets; listAdminMachines cuts the page
  // only for a limit above 0.
  auto limit = intParam(req, "limit", 0, kAdminMaxLimit, 0);
  if (!limit) return refuse(limit.error());
  auto offset = intParam(req, "offset", 0, std::numeric_limits<int64_t>::max(), 0);
  if (!offset) return refuse(offset.error());
  q.limit = *limit;
  q.offset = *offset;
  return q;
}

// All the filters must hold together, while the search text needs to occur in just one of ID, name
// and owner's login.
bool matchesFilter(const AdminListQuery& q, const AdminMachineRecord& r) {
  if (!q.states.empty() && !q.states.contains(r.machine.state)) return false;
  // A sandbox without a host compares as empty here, and so fails every host filter.
  if (!q.host.empty() && r.host.value_or("") != q.host) return false;
  if (!q.templateId.empty() && r.machine.templateRef.id != q.templateId) return false;
  // The owner may be given as a decimal ID or as a login in any case, by the same rule that
  // listAdminMachines uses to tell whether such a user exists.
  if (!q.owner.empty() && std::to_string(r.ownerId) != q.owner &&
      lower(r.ownerLogin) != lower(q.owner))
    return false;
  if (q.q.empty()) return true;
  // Only the record's side is lowered here, as readQuery did the same for the search text.
  for (const std::string* text : {&r.machine.id, &r.machine.name, &r.ownerLogin})
    if (lower(*text).find(q.q) != std::string::npos) return true;
  return false;
}

// Orders by the sort key, then by creation and ID, so that pages stay stable.
void sortRecords(std::vector<AdminMachineRecord>& list, const AdminListQuery& q) {
  // The tuple holds references into the record, so comparing creation times and IDs copies no
  // strings.
  auto created = [](const AdminMachineRecord& r) {
    return std::tie(r.machine.createdAt.sec, r.machine.createdAt.nsec, r.machine.id);
  };
  // Every sort key is turned into text. For "created" or no sort at all the text is empty for
  // every record, which leaves the order to the comparison by creation and ID.
  auto key = [&](const AdminMachineRecord& r) -> std::string {
    if (q.sort == "name") return r.machine.name;
    if (q.sort == "owner") return r.ownerLogin;
    if (q.sort == "state") return r.machine.state;
    if (q.sort == "host") return r.host.value_or("");
    if (q.sort == "updated") return sv::formatRFC3339Nano(r.machine.updatedAt);
    // A sandbox that was never used has an empty key and so comes first in ascending order.
    if (q.sort == "lastAccess")
      return r.lastAccessAt ? sv::formatRFC3339Nano(*r.lastAccessAt) : std::string();
    return {};
  };
  std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
    auto ka = key(a), kb = key(b);
    if (ka != kb) return ka < kb;
    return created(a) < created(b);
  });
  // Reversing the whole list turns the tie-break around too: in descending order, sandboxes with
  // equal keys come newest first.
  if (q.order == "desc") std::reverse(list.begin(), list.end());
}

// The sandbox a path names by ID, among every user's; otherwise the 404.
Outcome<OwnedMachine> pathMachine(State& st, const Request& req, std::string_view suffix) {
  auto id = pathId(req, "/v1/admin/machines/", suffix);
  // A path without an ID and an ID that no sandbox has both end as a null machine, and so as the
  // same 404. The machine found belongs to st, so the result is for use under the lock only.
  OwnedMachine owned = id ? findAnyMachine(st, *id) : OwnedMachine{};
  if (!owned.machine)
    return refuse(statusError(404, fmt::format("no such sandbox: {}", id.value_or(req.rawPath()))));
  return owned;
}

// Returns a reference, so an unknown user needs a string that outlives the call; the static one
// serves for that.
const std::string& loginOf(const State& st, int64_t userId) {
  static const std::string none;
  auto u = st.accounts.users.find(userId);
  return u == st.accounts.users.end() ? none : u->second.login;
}

// Stop, suspend or delete for an operator: the owner's operation, marked as the admin's.
Reply adminChange(Call& c, std::string_view type, std::string_view suffix) {
  // Listing the sessions reads /proc, which is no work for under the lock.
  std::vector<SshSession> live = c.server.access().sessions();
  Reply reply = c.with([&](State& st) -> Reply {
    auto owned = pathMachine(st, c.req, suffix);
    if (!owned) return owned.error();
    MachineRecord& m = *owned->machine;
    const Change& change = findChange(type);
    // A refusal returns before anything has changed, so the sandbox and its operations stay as
    // they were.
    if (auto refused = changeRefusal(change, m)) return *refused;
    // Leaving "running" ends the sandbox's SSH sessions (as the principals are synced).
    int64_t closing = m.state == "running" && m.state != change.there
                          ? sessionsOn(sandboxSessions(std::move(live), st), {m.id})
                          : 0;
    // The sessions must be counted before this call, since the count depends on the state the
    // sandbox has before the change.
    Operation& op = runChange(st, change, owned->userId, loginOf(st, owned->userId), "", m,
                              c.server.clock().now());
    // op refers to the operation itself and not to a copy. The mark has to be set before the
    // record is encoded below, or the reply would lack it.
    op.rec.trigger = "admin";
    // A delete answers with the bare operation; stop and suspend wrap it together with the number
    // of sessions they end.
    if (type == "delete") return jsonReply(202, sv::json::encode(op.rec).value());
    AdminMachineActionResultRecord r{op.rec, closing};
    return jsonReply(202, sv::json::encode(r).value());
  });
  // Comes after the lock is released, when a new operation is already recorded. It runs after a
  // refusal as well.
  c.server.driver().kick();
  return reply;
}

// Once readMove has returned it, pool is in the form that State compares and stores, not as the
// request spelled it. The name is empty for a move, and for a copy that gives none.
struct MoveRequest {
  std::string pool;
  std::string name;
};

// The body of a move or copy: "pool" (a known pool; "default" for the default one) and, for
// copies only, "name".
Outcome<MoveRequest> readMove(const State& st, const nlohmann::json& body, bool copy) {
  // Holds the first error found. The later checks run only while it is unset, so the reply names
  // the earliest problem in the body.
  sv::Error err;
  // On a move "name" is refused like any unknown key, so a caller is not left thinking that the
  // snapshot was renamed.
  for (const auto& [key, _] : body.items())
    if (key != "pool" && (key != "name" || !copy) && !err)
      err = sv::Error::make(fmt::format("unknown key \"{}\"", key));
  MoveRequest m;
  m.pool = keepFirstError(optionalText(body, "pool"), err).value_or("");
  m.name = keepFirstError(optionalText(body, "name"), err).value_or("");
  // A missing pool and an empty one are refused alike; the default pool has to be named as
  // "default".
  if (!err && m.pool.empty()) err = sv::Error::make("\"pool\" is required");
  if (!err && !st.hosts.knownPool(m.pool))
    err = sv::Error::make(fmt::format("no host pool is named \"{}\"", m.pool));
  if (!err && !m.name.empty()) err = checkName(m.name);
  if (err) return refuse(statusError(400, "invalid move: " + err.message()));
  // Converted only after knownPool has seen the name as it was given. Callers compare the result
  // with a sandbox's or snapshot's present pool, so both must be in the same form.
  m.pool = poolName(m.pool);
  return m;
}

// What a move from one pool to another copies: every chunk, unless the pool stays.
MovePoolResultRecord moved(StorageState& storage, std::string id, const std::string& from,
                           const std::string& to, int64_t bytes) {
  // The number of chunks is reported even when nothing is copied, so a move within one pool shows,
  // say, 3 chunks with 0 copied.
  MovePoolResultRecord r;
  r.id = std::move(id);
  r.pool = poolLabel(to);
  r.chunks = chunksOf(bytes);
  if (from != to) {
    r.copiedChunks = r.chunks;
    r.copiedBytes = bytes;
    // Moving 3 chunks adds 6 requests, and the bytes count once in each direction.
    storage.client.requests += 2 * r.chunks;  // a read and a write each
    storage.client.bytesDown += bytes;
    storage.client.bytesUp += bytes;
  }
  return r;
}

// The sandbox a move names, and where to, once every check holds.
struct MachineMove {
  // Points into State and so holds only within one c.with; moveMachine keeps the ID, not this
  // pointer, from one lock to the next.
  MachineRecord* machine;
  MoveRequest to;
};

// Reports a missing sandbox first, then a bad body, then a sandbox that is busy or in the wrong
// state. It must not change anything itself, because moveMachine runs it twice for each request.
Outcome<MachineMove> checkMachineMove(State& st, const Request& req, const nlohmann::json& body) {
  auto owned = pathMachine(st, req, "/move");
  if (!owned) return refuse(owned.error());
  auto move = readMove(st, body, false);
  if (!move) return refuse(move.error());
  MachineRecord& m = *owned->machine;
  if (auto busy = busyRefusal(m)) return refuse(*busy);
  if (m.state != "stopped" && m.state != "suspended")
    return refuse(conflict(
        fmt::format("sandbox {} is {}; stop or pause it before moving it", m.name, m.state)));
  return MachineMove{&m, std::move(*move)};
}

// The sandbox's files are sized without the lock, and every check holds again after.
Reply moveMachine(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  // Filled from st.files under the lock, so that the sizing below needs nothing from State.
  SandboxFiles files;
  std::string id;
  // An empty optional means that the checks passed and the move goes on; a reply inside it ends
  // the request before any files are read.
  auto first = c.with([&](State& st) -> std::optional<Reply> {
    auto move = checkMachineMove(st, c.req, *body);
    if (!move) return move.error();
    files = st.files;
    id = move->machine->id;
    return std::nullopt;
  });
  if (first) return *first;
  int64_t bytes = files.machineBytes(id);
  return c.with([&](State& st) -> Reply {
    // The sandbox may have been started or deleted while its files were being sized, so it is
    // looked up and checked afresh.
    auto move = checkMachineMove(st, c.req, *body);
    if (!move) return move.error();
    const MachineRecord& m = *move->machine;
    // Has to come before placementOf, whose result is dereferenced directly on the next line.
    syncPlacement(st);
    std::string from = st.hosts.placementOf(m.id)->pool;
    auto r = moved(st.storage, m.id, from, move->to.pool, bytes);
    // A move to the pool the sandbox is in already succeeds with nothing copied, and leaves the
    // placement alone.
    if (from != move->to.pool) movePool(st, m.id, move->to.pool);
    return jsonReply(200, sv::json::encode(r).value());
  });
}

// The snapshot a move or copy names, where to and, for a copy, the copy's name, once every
// check holds.
struct SnapshotMove {
  // Refers to the snapshot in State, so like MachineMove it is good only under the lock it was
  // made in. copyName stays empty for a move.
  OwnedSnapshot owned;
  MoveRequest to;
  std::string copyName;
};

Outcome<SnapshotMove> checkSnapshotMove(State& st, const Request& req, const nlohmann::json& body,
                                        bool copy) {
  // The suffix must fit the route that matched, or no ID is found in the path and the request ends
  // as a 404.
  auto id = pathId(req, "/v1/admin/snapshots/", copy ? "/copy" : "/move");
  OwnedSnapshot owned = id ? findAnySnapshot(st, *id) : OwnedSnapshot{};
  if (!owned.snapshot)
    return refuse(
        statusError(404, fmt::format("no such snapshot: {}", id.value_or(req.rawPath()))));
  auto move = readMove(st, body, copy);
  if (!move) return refuse(move.error());
  const SnapshotRecord& snap = *owned.snapshot;
  // Checked for moves and copies alike, and again after the file work, since the status may change
  // in between.
  if (snap.status != "ready")
    return refuse(
        conflict(fmt::format("snapshot {} is {}; wait until it is ready", snap.id, snap.status)));
  SnapshotMove r{owned, std::move(*move), {}};
  if (!copy) return r;
  // Without a name of its own the copy is called after the source and the target pool: "base"
  // copied to the default pool becomes "base-default".
  r.copyName =
      r.to.name.empty() ? fmt::format("{}-{}", snap.name, poolLabel(r.to.pool)) : r.to.name;
  // readMove has checked only a name that was given. One built from the source's name and the pool
  // may still break the rules, for instance by its length, so the final name is checked here.
  if (auto bad = checkName(r.copyName))
    return refuse(statusError(
        400, fmt::format("invalid copy: the copy's name {}: {}", r.copyName, bad.message())));
  return r;
}

// The snapshot's files are sized and copied without the lock, and every check holds again
// after.
Reply moveSnapshot(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  // One handler serves both routes, and the part of the path that the route captured tells them
  // apart.
  bool copy = c.req.matches[1] == "copy";
  SandboxFiles files;
  std::string sourceId;
  auto first = c.with([&](State& st) -> std::optional<Reply> {
    auto move = checkSnapshotMove(st, c.req, *body, copy);
    if (!move) return move.error();
    files = st.files;
    sourceId = move->owned.snapshot->id;
    return std::nullopt;
  });
  if (first) return *first;
  int64_t bytes = files.snapshotBytes(sourceId);
  std::string copyId;
  sv::Error copyErr;
  if (copy) {
    // The copy's ID is made up front because its files are written under it before any record of
    // the copy exists.
    copyId = newBase32Id("sn_", 16);
    // The error is kept, not returned at once, so that a snapshot that has since vanished or
    // changed is reported ahead of a failed copy.
    copyErr = files.copySnapshot(sourceId, copyId);
  }
  // Turns true only once the copy's record is in State. On every other way out the files already
  // copied belong to no snapshot and are removed at the end.
  bool keepCopy = false;
  Reply reply = c.with([&](State& st) -> Reply {
    auto move = checkSnapshotMove(st, c.req, *body, copy);
    if (!move) return move.error();
    const SnapshotRecord& snap = *move->owned.snapshot;
    // A snapshot without an entry is in the default pool, which the empty string stands for.
    auto pool = st.storage.snapshotPools.find(snap.id);
    std::string from = pool == st.storage.snapshotPools.end() ? "" : pool->second;
    if (!copy) {
      auto r = moved(st.storage, snap.id, from, move->to.pool, bytes);
      st.storage.snapshotPools[snap.id] = move->to.pool;
      return jsonReply(200, sv::json::encode(r).value());
    }
    if (copyErr) return statusError(500, "cannot copy the snapshot's files: " + copyErr.message());
    // Takes over every field of the source as it is now, under the second lock; only ID, name and
    // creation time are replaced.
    SnapshotRecord dup = snap;
    dup.id = copyId;
    dup.name = move->copyName;
    dup.createdAt = sv::fromSystemClock(c.server.clock().now());
    auto r = moved(st.storage, dup.id, from, move->to.pool, bytes);
    st.storage.snapshotPools[dup.id] = move->to.pool;
    // The copy goes to the owner of the source, not to the operator. This must be the last use of
    // dup, which is moved from here.
    st.sandboxes[move->owned.userId].snapshots.add(std::move(dup));
    keepCopy = true;
    return jsonReply(201, sv::json::encode(r).value());
  });
  if (copy && !keepCopy) files.removeSnapshot(copyId);
  return reply;
}

}  // namespace

Reply listAdminMachines(Call& c) {
  auto q = readQuery(c.req);
  if (!q) return q.error();
  AdminMachineListRecord list;
  bool ownerKnown = c.with([&](State& st) {
    // The owner is resolved as the service resolves it: an unknown one is not "no sandboxes".
    if (!q->owner.empty() &&
        std::none_of(st.accounts.users.begin(), st.accounts.users.end(), [&](const auto& u) {
          return std::to_string(u.first) == q->owner || lower(u.second.login) == lower(q->owner);
        }))
      return false;
    // Has to run before the records are built, as they read each sandbox's host and pool from its
    // placement.
    syncPlacement(st);
    auto changes = stateChanges(st);
    std::set<std::string> templates;
    for (const auto& [userId, mine] : st.sandboxes)
      for (const MachineRecord* m : mine.machines.all()) {
        // Collected before the filter, so the reply names the templates of all sandboxes and not
        // just of those that match. The set sorts them and drops duplicates.
        templates.insert(m->templateRef.id);
        auto r = machineRecord(st, userId, *m, changes);
        if (matchesFilter(*q, r)) list.machines.push_back(std::move(r));
      }
    for (const Host& h : st.hosts.hosts) list.hosts.push_back(h.name);
    list.templates.assign(templates.begin(), templates.end());
    return true;
  });
  if (!ownerKnown) return statusError(404, fmt::format("no such user: {}", q->owner));
  sortRecords(list.machines, *q);
  // Taken before paging, so it counts every match and not just those on the page.
  list.total = static_cast<int64_t>(list.machines.size());
  list.limit = q->limit;
  list.offset = q->offset;
  auto& ms = list.machines;
  // The offset is capped at the number of matches, since erasing past the end would be undefined:
  // an offset of 50 with 30 matches erases 30 and gives an empty page.
  ms.erase(ms.begin(), ms.begin() + std::min<int64_t>(q->offset, list.total));
  // With 25 matches, offset 20 and limit 10, only 5 are left and nothing is cut. resize must only
  // ever shrink here, or it would add blank records.
  if (q->limit > 0 && static_cast<int64_t>(ms.size()) > q->limit) ms.resize(q->limit);
  return jsonReply(200, sv::json::encode(list).value());
}

Reply getAdminMachine(Call& c) {
  return c.with([&](State& st) -> Reply {
    auto owned = pathMachine(st, c.req, "");
    if (!owned) return owned.error();
    syncPlacement(st);
    const MachineRecord& m = *owned->machine;
    // Starts from the same record as the listing and adds two more keys to the encoded object,
    // which is why they are not part of AdminMachineRecord.
    auto j = sv::json::encode(machineRecord(st, owned->userId, m, stateChanges(st))).value();
    // ops refers into j, and its last use comes before "ports" is added to the same object.
    auto& ops = j["operations"] = sv::json::Value::array();
    for (const Operation& op : st.ops.list)
      if (op.rec.machineId == m.id) ops.push_back(sv::json::encode(op.rec).value());
    auto& ports = j["ports"] = sv::json::Value::array();
    for (const PublishedPort& port : st.ports.ports)
      if (port.record.machineId == m.id) ports.push_back(sv::json::encode(port.record).value());
    return jsonReply(200, j);
  });
}

Reply stopAdminMachine(Call& c) {
  return adminChange(c, "stop", "/stop");
}

Reply suspendAdminMachine(Call& c) {
  return adminChange(c, "suspend", "/suspend");
}

Reply deleteAdminMachine(Call& c) {
  // Deleting uses the sandbox's own path, so there is no suffix to strip.
  return adminChange(c, "delete", "");
}

Reply moveAdminMachine(Call& c) {
  return moveMachine(c);
}

Reply moveAdminSnapshot(Call& c) {
  // Serves both /move and /copy.
  return moveSnapshot(c);
}

}  // namespace devserver
