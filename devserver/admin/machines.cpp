// /v1/admin/machines and /v1/admin/snapshots: every user's sandboxes, changed through the same
// operations their owners' requests run, and moving sandboxes and snapshots between host pools.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <set>

#include "devserver/accounts/admin_access.h"
#include "devserver/admin/connections.h"
#include "devserver/admin/records.h"
#include "devserver/core/ids.h"
#include "devserver/core/names.h"
#include "devserver/hosts/hosts.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/path_id.h"
#include "devserver/http/request_log.h"
#include "devserver/http/routes.h"
#include "devserver/http/server.h"
#include "devserver/machines/all_sandboxes.h"
#include "devserver/machines/change.h"

namespace devserver {
namespace {

constexpr int64_t kAdminMaxLimit = 1000;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The pool as results name it.
std::string poolLabel(const std::string& pool) {
  return pool.empty() ? "default" : pool;
}

// When each sandbox's state last changed: as an operation began (into creating, stopping...)
// or ended, by sandbox ID.
std::map<std::string, TimePoint> stateChanges(const State& st) {
  std::map<std::string, TimePoint> at;
  for (const Operation& op : st.ops.list) {
    // An operation that was done at once changed nothing.
    if (op.stages.empty()) continue;
    auto t = timePointOf(op.done() ? op.rec.updatedAt : op.rec.createdAt);
    auto& latest = at[op.rec.machineId];
    latest = std::max(latest, t);
  }
  return at;
}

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
    if (!p->host.empty()) r.host = p->host;
    r.pool = p->pool;
  }
  if (m.operationId)
    if (const Operation* op = st.ops.find(*m.operationId)) r.operation = op->rec;
  if (auto c = changes.find(m.id); c != changes.end())
    r.stateChangedAt = sv::fromSystemClock(c->second);
  auto access = st.access.lastAccess.find(m.id);
  if (access != st.access.lastAccess.end()) r.lastAccessAt = sv::fromSystemClock(access->second);
  // A running sandbox pauses itself once idle for its time since it was last used or began.
  if (m.state == "running" && m.autoSuspendAfterSeconds) {
    TimePoint since = timePointOf(m.createdAt);
    if (r.stateChangedAt) since = std::max(since, timePointOf(*r.stateChangedAt));
    if (access != st.access.lastAccess.end()) since = std::max(since, access->second);
    r.idleSuspendAt = sv::fromSystemClock(since + std::chrono::seconds(*m.autoSuspendAfterSeconds));
  }
  if (auto mine = st.sandboxes.find(ownerId); mine != st.sandboxes.end())
    for (const SnapshotRecord& snap : mine->second.snapshots.list())
      if (snap.sourceMachineId == m.id) r.snapshots++;
  for (const PublishedPort& port : st.ports.ports)
    if (port.record.machineId == m.id) r.publicPorts++;
  return r;
}

struct AdminListQuery {
  std::string q, host, templateId, owner, sort, order;
  std::set<std::string> states;
  int64_t limit = 0, offset = 0;
};

std::optional<AdminListQuery> readQuery(const httplib::Request& req, httplib::Response& res) {
  AdminListQuery q;
  q.q = lower(req.get_param_value("q"));
  q.host = req.get_param_value("host");
  q.templateId = req.get_param_value("template");
  q.owner = req.get_param_value("owner");
  q.sort = req.get_param_value("sort");
  q.order = req.get_param_value("order");
  std::string states = req.get_param_value("state");
  for (size_t start = 0; start <= states.size() && !states.empty();) {
    size_t comma = std::min(states.find(',', start), states.size());
    if (comma > start) q.states.insert(states.substr(start, comma - start));
    start = comma + 1;
  }
  static const std::set<std::string> kSorts = {"",      "created", "updated", "name",
                                               "owner", "state",   "host",    "lastAccess"};
  if (!kSorts.contains(q.sort)) {
    writeStatusError(res, 400,
                     fmt::format("invalid sort \"{}\": want created, updated, name, owner, state, "
                                 "host or lastAccess",
                                 q.sort));
    return std::nullopt;
  }
  if (q.order != "" && q.order != "asc" && q.order != "desc") {
    writeStatusError(res, 400, fmt::format("invalid order \"{}\": want asc or desc", q.order));
    return std::nullopt;
  }
  auto limit = intParam(req, "limit", 0, kAdminMaxLimit, 0, res);
  if (!limit) return std::nullopt;
  auto offset = intParam(req, "offset", 0, std::numeric_limits<int64_t>::max(), 0, res);
  if (!offset) return std::nullopt;
  q.limit = *limit;
  q.offset = *offset;
  return q;
}

bool matchesFilter(const AdminListQuery& q, const AdminMachineRecord& r) {
  if (!q.states.empty() && !q.states.contains(r.machine.state)) return false;
  if (!q.host.empty() && r.host.value_or("") != q.host) return false;
  if (!q.templateId.empty() && r.machine.templateRef.id != q.templateId) return false;
  if (!q.owner.empty() && std::to_string(r.ownerId) != q.owner &&
      lower(r.ownerLogin) != lower(q.owner))
    return false;
  if (q.q.empty()) return true;
  for (const std::string* text : {&r.machine.id, &r.machine.name, &r.ownerLogin})
    if (lower(*text).find(q.q) != std::string::npos) return true;
  return false;
}

// Orders by the sort key, then by creation and ID, so that pages stay stable.
void sortRecords(std::vector<AdminMachineRecord>& list, const AdminListQuery& q) {
  auto created = [](const AdminMachineRecord& r) {
    return std::tie(r.machine.createdAt.sec, r.machine.createdAt.nsec, r.machine.id);
  };
  auto key = [&](const AdminMachineRecord& r) -> std::string {
    if (q.sort == "name") return r.machine.name;
    if (q.sort == "owner") return r.ownerLogin;
    if (q.sort == "state") return r.machine.state;
    if (q.sort == "host") return r.host.value_or("");
    if (q.sort == "updated") return sv::formatRFC3339Nano(r.machine.updatedAt);
    if (q.sort == "lastAccess")
      return r.lastAccessAt ? sv::formatRFC3339Nano(*r.lastAccessAt) : std::string();
    return {};
  };
  std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
    auto ka = key(a), kb = key(b);
    if (ka != kb) return ka < kb;
    return created(a) < created(b);
  });
  if (q.order == "desc") std::reverse(list.begin(), list.end());
}

// The sandbox a path names by ID, among every user's; answers 404 otherwise.
OwnedMachine pathMachine(State& st, const httplib::Request& req, std::string_view suffix,
                         httplib::Response& res) {
  auto id = pathId(req, "/v1/admin/machines/", suffix);
  OwnedMachine owned = id ? findAnyMachine(st, *id) : OwnedMachine{};
  if (!owned.machine)
    writeStatusError(res, 404, fmt::format("no such sandbox: {}", id.value_or(rawPath(req))));
  return owned;
}

const std::string& loginOf(const State& st, int64_t userId) {
  static const std::string none;
  auto u = st.accounts.users.find(userId);
  return u == st.accounts.users.end() ? none : u->second.login;
}

// Stop, suspend or delete for an operator: the owner's operation, marked as the admin's.
void adminChange(Server& s, const httplib::Request& req, httplib::Response& res,
                 std::string_view type, std::string_view suffix) {
  if (!authenticateAdmin(s, req, res)) return;
  s.store().with([&](State& st) {
    OwnedMachine owned = pathMachine(st, req, suffix, res);
    if (!owned.machine) return;
    MachineRecord& m = *owned.machine;
    const Change& c = findChange(type);
    if (!changeAllowed(c, m, res)) return;
    // Leaving "running" ends the sandbox's SSH sessions (as the principals are synced).
    int64_t closing =
        m.state == "running" && m.state != c.there ? sessionsOn(sandboxSessions(s, st), {m.id}) : 0;
    Operation& op =
        runChange(st, c, owned.userId, loginOf(st, owned.userId), "", m, s.clock().now());
    op.rec.trigger = "admin";
    if (type == "delete") {
      writeJson(res, 202, sv::json::encode(op.rec).value());
      return;
    }
    AdminMachineActionResultRecord r{op.rec, closing};
    writeJson(res, 202, sv::json::encode(r).value());
  });
  s.driver().kick();
}

struct MoveRequest {
  std::string pool;
  std::string name;
};

// The body of a move or copy: "pool" (a known pool; "default" for the default one) and, for
// copies only, "name".
std::optional<MoveRequest> readMove(const State& st, const nlohmann::json& body, bool copy,
                                    httplib::Response& res) {
  sv::Error err;
  for (const auto& [key, _] : body.items())
    if (key != "pool" && (key != "name" || !copy) && !err)
      err = sv::Error::make(fmt::format("unknown key \"{}\"", key));
  MoveRequest m;
  m.pool = keepFirstError(optionalText(body, "pool"), err).value_or("");
  m.name = keepFirstError(optionalText(body, "name"), err).value_or("");
  if (!err && m.pool.empty()) err = sv::Error::make("\"pool\" is required");
  if (!err && !st.hosts.knownPool(m.pool))
    err = sv::Error::make(fmt::format("no host pool is named \"{}\"", m.pool));
  if (!err && !m.name.empty()) err = checkName(m.name);
  if (err) {
    writeStatusError(res, 400, "invalid move: " + err.message());
    return std::nullopt;
  }
  m.pool = poolName(m.pool);
  return m;
}

// What a move from one pool to another copies: every chunk, unless the pool stays.
MovePoolResultRecord moved(StorageState& storage, std::string id, const std::string& from,
                           const std::string& to, int64_t bytes) {
  MovePoolResultRecord r;
  r.id = std::move(id);
  r.pool = poolLabel(to);
  r.chunks = chunksOf(bytes);
  if (from != to) {
    r.copiedChunks = r.chunks;
    r.copiedBytes = bytes;
    storage.client.requests += 2 * r.chunks;  // a read and a write each
    storage.client.bytesDown += bytes;
    storage.client.bytesUp += bytes;
  }
  return r;
}

void moveMachine(Server& s, const httplib::Request& req, httplib::Response& res) {
  if (!authenticateAdmin(s, req, res)) return;
  auto body = readJsonObject(req, res);
  if (!body) return;
  s.store().with([&](State& st) {
    OwnedMachine owned = pathMachine(st, req, "/move", res);
    if (!owned.machine) return;
    auto move = readMove(st, *body, false, res);
    if (!move) return;
    const MachineRecord& m = *owned.machine;
    if (refuseBusy(m, res)) return;
    if (m.state != "stopped" && m.state != "suspended") {
      writeConflict(
          res, fmt::format("sandbox {} is {}; stop or pause it before moving it", m.name, m.state));
      return;
    }
    syncPlacement(st);
    std::string from = st.hosts.placementOf(m.id)->pool;
    auto r = moved(st.storage, m.id, from, move->pool, st.files.machineBytes(m.id));
    if (from != move->pool) movePool(st, m.id, move->pool);
    writeJson(res, 200, sv::json::encode(r).value());
  });
}

void moveSnapshot(Server& s, const httplib::Request& req, httplib::Response& res) {
  if (!authenticateAdmin(s, req, res)) return;
  auto body = readJsonObject(req, res);
  if (!body) return;
  bool copy = req.matches[1].str() == "copy";
  s.store().with([&](State& st) {
    auto id = pathId(req, "/v1/admin/snapshots/", copy ? "/copy" : "/move");
    OwnedSnapshot owned = id ? findAnySnapshot(st, *id) : OwnedSnapshot{};
    if (!owned.snapshot) {
      writeStatusError(res, 404, fmt::format("no such snapshot: {}", id.value_or(rawPath(req))));
      return;
    }
    auto move = readMove(st, *body, copy, res);
    if (!move) return;
    const SnapshotRecord& snap = *owned.snapshot;
    if (snap.status != "ready") {
      writeConflict(res,
                    fmt::format("snapshot {} is {}; wait until it is ready", snap.id, snap.status));
      return;
    }
    std::string from = st.storage.snapshotPools[snap.id];
    int64_t bytes = st.files.snapshotBytes(snap.id);
    if (!copy) {
      auto r = moved(st.storage, snap.id, from, move->pool, bytes);
      st.storage.snapshotPools[snap.id] = move->pool;
      writeJson(res, 200, sv::json::encode(r).value());
      return;
    }
    SnapshotRecord dup = snap;
    dup.id = newBase32Id("sn_", 16);
    dup.name =
        move->name.empty() ? fmt::format("{}-{}", snap.name, poolLabel(move->pool)) : move->name;
    if (auto bad = checkName(dup.name)) {
      writeStatusError(
          res, 400, fmt::format("invalid copy: the copy's name {}: {}", dup.name, bad.message()));
      return;
    }
    dup.createdAt = sv::fromSystemClock(s.clock().now());
    if (auto err = st.files.copySnapshot(snap.id, dup.id)) {
      st.files.removeSnapshot(dup.id);
      writeStatusError(res, 500, "cannot copy the snapshot's files: " + err.message());
      return;
    }
    auto r = moved(st.storage, dup.id, from, move->pool, bytes);
    st.storage.snapshotPools[dup.id] = move->pool;
    st.sandboxes[owned.userId].snapshots.add(std::move(dup));
    writeJson(res, 201, sv::json::encode(r).value());
  });
}

}  // namespace

void addAdminMachineRoutes(Server& s) {
  s.route(Method::Get, "/v1/admin/machines", [&s](const auto& req, auto& res) {
    if (!authenticateAdmin(s, req, res)) return;
    auto q = readQuery(req, res);
    if (!q) return;
    AdminMachineListRecord list;
    s.store().with([&](State& st) {
      syncPlacement(st);
      auto changes = stateChanges(st);
      std::set<std::string> templates;
      for (const auto& [userId, mine] : st.sandboxes)
        for (const MachineRecord* m : mine.machines.all()) {
          templates.insert(m->templateRef.id);
          auto r = machineRecord(st, userId, *m, changes);
          if (matchesFilter(*q, r)) list.machines.push_back(std::move(r));
        }
      for (const Host& h : st.hosts.hosts) list.hosts.push_back(h.name);
      list.templates.assign(templates.begin(), templates.end());
    });
    sortRecords(list.machines, *q);
    list.total = static_cast<int64_t>(list.machines.size());
    list.limit = q->limit;
    list.offset = q->offset;
    auto& ms = list.machines;
    ms.erase(ms.begin(), ms.begin() + std::min<int64_t>(q->offset, list.total));
    if (q->limit > 0 && static_cast<int64_t>(ms.size()) > q->limit) ms.resize(q->limit);
    writeJson(res, 200, sv::json::encode(list).value());
  });

  s.route(Method::Get, "/v1/admin/machines/.+", [&s](const auto& req, auto& res) {
    if (!authenticateAdmin(s, req, res)) return;
    s.store().with([&](State& st) {
      OwnedMachine owned = pathMachine(st, req, "", res);
      if (!owned.machine) return;
      syncPlacement(st);
      const MachineRecord& m = *owned.machine;
      auto j = sv::json::encode(machineRecord(st, owned.userId, m, stateChanges(st))).value();
      auto& ops = j["operations"] = sv::json::Value::array();
      for (const Operation& op : st.ops.list)
        if (op.rec.machineId == m.id) ops.push_back(sv::json::encode(op.rec).value());
      auto& ports = j["ports"] = sv::json::Value::array();
      for (const PublishedPort& port : st.ports.ports)
        if (port.record.machineId == m.id) ports.push_back(sv::json::encode(port.record).value());
      writeJson(res, 200, j);
    });
  });

  for (const char* type : {"stop", "suspend"}) {
    std::string suffix = fmt::format("/{}", type);
    s.route(
        Method::Post, "/v1/admin/machines/.+" + suffix,
        [&s, type, suffix](const auto& req, auto& res) { adminChange(s, req, res, type, suffix); });
  }
  s.route(Method::Delete, "/v1/admin/machines/.+",
          [&s](const auto& req, auto& res) { adminChange(s, req, res, "delete", ""); });

  s.route(Method::Post, "/v1/admin/machines/.+/move",
          [&s](const auto& req, auto& res) { moveMachine(s, req, res); });
  s.route(Method::Post, "/v1/admin/snapshots/.+/(move|copy)",
          [&s](const auto& req, auto& res) { moveSnapshot(s, req, res); });
}

}  // namespace devserver
