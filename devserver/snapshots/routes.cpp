// Snapshots: taken of a sandbox, listed, read and deleted; POST /_dev/snapshots sets them up.
#include "devserver/http/routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "devserver/accounts/auth.h"
#include "devserver/core/ids.h"
#include "devserver/core/names.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/keyed.h"
#include "devserver/http/server.h"
#include "devserver/machines/limits.h"
#include "devserver/machines/seed.h"

namespace devserver {
namespace {

bool snapshotIdTaken(const State& st, const std::string& id) {
  return std::any_of(st.sandboxes.begin(), st.sandboxes.end(),
                     [&](const auto& user) { return user.second.snapshots.hasId(id); });
}

// The snapshot of m a request asks for, its files copied, for a user who holds held
// snapshots; nothing (after answering) when the request is refused.
std::optional<SnapshotRecord> takeSnapshot(State& st, MachineRecord& m, size_t held,
                                           int64_t maxHeld, const nlohmann::json& body,
                                           TimePoint now, httplib::Response& res) {
  auto name = textField(body, "name", res);
  if (!name) return std::nullopt;
  auto description = textField(body, "description", res);
  if (!description) return std::nullopt;
  auto rootOnly = optionalBool(body, "rootOnly");
  if (!rootOnly) {
    writeStatusError(res, 400, "invalid snapshot request: " + rootOnly.error().message());
    return std::nullopt;
  }
  if (auto bad = checkName(*name)) {
    writeStatusError(res, 400, "invalid snapshot request: " + bad.message());
    return std::nullopt;
  }
  if (m.operationId) {
    writeBusyError(res, m.name, m.state, *m.operationId);
    return std::nullopt;
  }
  bool live = m.state == "running";
  if (!live && m.state != "stopped" && m.state != "suspended") {
    writeConflict(res, fmt::format("sandbox {} is {}; it cannot be snapshotted", m.name, m.state));
    return std::nullopt;
  }
  if (static_cast<int64_t>(held) >= maxHeld) {
    writeStatusError(res, 429,
                     fmt::format("you can have {} snapshots; delete one to make room", maxHeld));
    return std::nullopt;
  }
  // Disks set up through /_dev are held to sizes whose bytes fit, so this is only a guard.
  auto rootBytes = gibBytes(m.spec.rootDiskGiB);
  auto dataBytes =
      rootOnly->value_or(false) ? std::optional<int64_t>(0) : gibBytes(m.storage.sizeGiB);
  if (!rootBytes || !dataBytes) {
    writeStatusError(res, 500, fmt::format("sandbox {} has disk sizes out of range", m.name));
    return std::nullopt;
  }
  SnapshotRecord snap;
  snap.id = newBase32Id("sn_", 16);
  if (auto err = st.files.takeSnapshot(m, snap.id, rootOnly->value_or(false))) {
    st.files.removeSnapshot(snap.id);
    writeStatusError(res, 500, "cannot copy the sandbox's files: " + err.message());
    return std::nullopt;
  }
  m.storage.snapshotSeq = m.storage.snapshotSeq.value_or(0) + 1;
  m.revision++;
  m.updatedAt = sv::fromSystemClock(now);
  snap.name = *name;
  snap.description = *description;
  snap.sourceMachineId = m.id;
  snap.sourceSnapshotSeq = *m.storage.snapshotSeq;
  snap.templateRef = m.templateRef;
  snap.rootSizeBytes = *rootBytes;
  snap.dataSizeBytes = *dataBytes;
  snap.createdAt = sv::fromSystemClock(now);
  snap.defaultSpec = m.spec;
  snap.status = live ? "pending" : "ready";
  snap.guestUser = m.guestUser;
  return snap;
}

}  // namespace

void addSnapshotRoutes(Server& s) {
  s.route(Method::Post, "/v1/machines/([^/]+)/snapshots", [&s](const auto& req, auto& res) {
    keyedChange(
        s, req, res, "images:write", [&](State& st, const Principal& p, const std::string&) {
          auto body = readJsonObject(req, res);
          if (!body) return;
          auto& mine = st.sandboxes[p.userId];
          const MachineRecord* found = mine.machines.find(req.matches[1].str());
          if (!found) {
            writeStatusError(res, 404, "no such sandbox");
            return;
          }
          auto now = s.clock().now();
          auto snap = takeSnapshot(st, *mine.machines.byId(found->id), mine.snapshots.list().size(),
                                   usageLimits(*st.accounts.findUser(p.userId)).maxSnapshots, *body,
                                   now, res);
          if (!snap) return;
          if (snap->status == "pending")
            st.ops.pendingSnapshots.push_back(
                {p.userId, snap->id, now + st.ops.timing.snapshotPending});
          writeJson(res, 201, sv::json::encode(*snap).value());
          mine.snapshots.add(std::move(*snap));
        });
  });

  s.route(Method::Delete, "/v1/snapshots/([^/]+)", [&s](const auto& req, auto& res) {
    keyedChange(s, req, res, "images:delete",
                [&](State& st, const Principal& p, const std::string&) {
                  auto& snapshots = st.sandboxes[p.userId].snapshots;
                  const SnapshotRecord* snap = snapshots.find(req.matches[1].str());
                  if (!snap) {
                    writeStatusError(res, 404, "no such snapshot");
                    return;
                  }
                  std::string id = snap->id;
                  st.files.removeSnapshot(id);
                  st.storage.snapshotPools.erase(id);
                  snapshots.remove(id);
                  res.status = 204;
                });
  });

  s.route(Method::Get, "/v1/snapshots", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "images:read");
    if (!p) return;
    writeJson(res, 200, s.store().with([&](State& st) {
      sv::json::Value list = sv::json::Value::array();
      for (const auto& snap : st.sandboxes[p->userId].snapshots.list())
        list.push_back(sv::json::encode(snap).value());
      return sv::json::Value{{"snapshots", std::move(list)}};
    }));
  });

  s.route(Method::Get, "/v1/snapshots/([^/]+)", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "images:read");
    if (!p) return;
    auto found = s.store().with([&](State& st) -> std::optional<sv::json::Value> {
      const SnapshotRecord* snap = st.sandboxes[p->userId].snapshots.find(req.matches[1].str());
      if (!snap) return std::nullopt;
      return sv::json::encode(*snap).value();
    });
    if (!found) {
      writeStatusError(res, 404, "no such snapshot");
      return;
    }
    writeJson(res, 200, *found);
  });

  s.route(Method::Post, "/_dev/snapshots", [&s](const auto& req, auto& res) {
    auto body = readJsonObject(req, res);
    if (!body) return;
    std::string login = devUser(req);
    auto now = s.clock().now();
    auto snap = snapshotFromDevBody(std::move(*body), login, sv::fromSystemClock(now));
    if (!snap) {
      writeStatusError(res, 400, "invalid snapshot: " + snap.error().message());
      return;
    }
    s.store().with([&](State& st) {
      if (snapshotIdTaken(st, snap->id)) {
        writeTaken(res, fmt::format("cannot add snapshot: ID {} is taken", snap->id));
        return;
      }
      st.sandboxes[st.accounts.userNamed(login, now).id].snapshots.add(*snap);
      writeJson(res, 201, sv::json::encode(*snap).value());
    });
  });
}

}  // namespace devserver
