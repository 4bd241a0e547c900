// Snapshots: taken of a sandbox, listed, read and deleted; POST /_dev/snapshots sets them up.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "devserver/core/ids.h"
#include "devserver/core/names.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/change.h"
#include "devserver/machines/disks.h"
#include "devserver/machines/limits.h"
#include "devserver/machines/lookup.h"
#include "devserver/machines/seed.h"
#include "devserver/snapshots/handlers.h"

namespace devserver {
namespace {

bool snapshotIdTaken(const State& st, const std::string& id) {
  return std::any_of(st.sandboxes.begin(), st.sandboxes.end(),
                     [&](const auto& user) { return user.second.snapshots.hasId(id); });
}

struct SnapshotAsk {
  std::string name, description;
  bool rootOnly = false;
};

Outcome<SnapshotAsk> readSnapshotAsk(const nlohmann::json& body) {
  auto name = textField(body, "name");
  if (!name) return refuse(std::move(name.error()));
  auto description = textField(body, "description");
  if (!description) return refuse(std::move(description.error()));
  auto rootOnly = optionalBool(body, "rootOnly");
  if (!rootOnly)
    return refuse(statusError(400, "invalid snapshot request: " + rootOnly.error().message()));
  if (auto bad = checkName(*name))
    return refuse(statusError(400, "invalid snapshot request: " + bad.message()));
  return SnapshotAsk{std::move(*name), std::move(*description), rootOnly->value_or(false)};
}

// The snapshot of m that ask makes for a user who holds held snapshots, all but its ID and
// files; or why m cannot be saved now. Asked both before the copy and after it, so that a
// change in between refuses it as it would have refused it before.
Outcome<SnapshotRecord> snapshotOf(const MachineRecord& m, const SnapshotAsk& ask, size_t held,
                                   int64_t maxHeld, TimePoint now) {
  if (auto busy = busyRefusal(m)) return refuse(std::move(*busy));
  bool live = m.state == "running";
  if (!live && m.state != "stopped" && m.state != "suspended")
    return refuse(
        conflict(fmt::format("sandbox {} is {}; it cannot be snapshotted", m.name, m.state)));
  if (static_cast<int64_t>(held) >= maxHeld)
    return refuse(statusError(
        429, fmt::format("you can have {} snapshots; delete one to make room", maxHeld)));
  // Disks set up through /_dev are held to sizes whose bytes fit, so this is only a guard.
  auto rootBytes = gibBytes(m.spec.rootDiskGiB);
  auto dataBytes = ask.rootOnly ? std::optional<int64_t>(0) : gibBytes(m.storage.sizeGiB);
  if (!rootBytes || !dataBytes)
    return refuse(statusError(500, fmt::format("sandbox {} has disk sizes out of range", m.name)));
  SnapshotRecord snap;
  snap.name = ask.name;
  snap.description = ask.description;
  snap.sourceMachineId = m.id;
  snap.templateRef = m.templateRef;
  snap.rootSizeBytes = *rootBytes;
  snap.dataSizeBytes = *dataBytes;
  snap.createdAt = sv::fromSystemClock(now);
  snap.defaultSpec = m.spec;
  snap.status = live ? "pending" : "ready";
  snap.guestUser = m.guestUser;
  return snap;
}

Outcome<SnapshotRecord> snapshotOf(State& st, int64_t userId, const MachineRecord& m,
                                   const SnapshotAsk& ask, TimePoint now) {
  return snapshotOf(m, ask, st.sandboxesOf(userId).snapshots.list().size(),
                    usageLimits(*st.accounts.findUser(userId)).maxSnapshots, now);
}

std::string snapshotCopyFailed(const sv::Error& err) {
  return "cannot copy the sandbox's files: " + err.message();
}

}  // namespace

Reply takeSnapshot(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  int64_t userId = c.caller().userId;
  auto now = c.server.clock().now();
  SandboxFiles files;
  std::string machineId;
  SnapshotAsk ask;
  // Checked and given its files under the lock; copied without it (a large disk takes long,
  // and every other request would wait); then checked again and kept under the lock.
  auto checked = c.with([&](State& st) -> std::optional<Reply> {
    files = st.files;
    auto m = findSandbox(st, userId, c.req);
    if (!m) return m.error();
    auto asked = readSnapshotAsk(*body);
    if (!asked) return asked.error();
    ask = std::move(*asked);
    if (auto snap = snapshotOf(st, userId, **m, ask, now); !snap) return snap.error();
    machineId = (*m)->id;
    // A sandbox set up through /_dev/ has no files until now.
    if (auto err = ensureFiles(**m, st.files)) return statusError(500, snapshotCopyFailed(err));
    return std::nullopt;
  });
  if (checked) return *checked;
  std::string snapshotId = newBase32Id("sn_", 16);
  sv::Error copied =
      c.outside([&] { return files.takeSnapshot(machineId, snapshotId, ask.rootOnly); });
  bool kept = false;
  Reply reply = c.with([&](State& st) -> Reply {
    // The sandbox may have gone, begun an operation or reached the limit during the copy.
    if (!st.sandboxesOf(userId).machines.hasId(machineId))
      return statusError(404, "no such sandbox");
    MachineRecord& m = *st.sandboxes[userId].machines.byId(machineId);
    auto snap = snapshotOf(st, userId, m, ask, now);
    if (!snap) return snap.error();
    if (!copied) copied = files.keepSnapshot(snapshotId);
    if (copied) return statusError(500, snapshotCopyFailed(copied));
    kept = true;
    m.storage.snapshotSeq = m.storage.snapshotSeq.value_or(0) + 1;
    m.revision++;
    m.updatedAt = sv::fromSystemClock(now);
    snap->id = snapshotId;
    snap->sourceSnapshotSeq = *m.storage.snapshotSeq;
    if (snap->status == "pending")
      st.ops.pendingSnapshots.push_back({userId, snap->id, now + st.ops.timing.snapshotPending});
    Reply created = jsonReply(201, sv::json::encode(*snap).value());
    st.sandboxes[userId].snapshots.add(std::move(*snap));
    return created;
  });
  if (!kept) c.outside([&] { files.dropSnapshot(snapshotId); });
  return reply;
}

Reply deleteSnapshot(Call& c) {
  return c.with([&](State& st) -> Reply {
    int64_t userId = c.caller().userId;
    const SnapshotRecord* snap = st.sandboxesOf(userId).snapshots.find(c.req.matches[1]);
    if (!snap) return statusError(404, "no such snapshot");
    std::string id = snap->id;
    st.files.removeSnapshot(id);
    st.storage.snapshotPools.erase(id);
    st.sandboxes[userId].snapshots.remove(id);
    return noContent();
  });
}

Reply listSnapshots(Call& c) {
  return jsonReply(200, c.with([&](State& st) {
    sv::json::Value list = sv::json::Value::array();
    for (const auto& snap : st.sandboxesOf(c.caller().userId).snapshots.list())
      list.push_back(sv::json::encode(snap).value());
    return sv::json::Value{{"snapshots", std::move(list)}};
  }));
}

Reply getSnapshot(Call& c) {
  auto found = c.with([&](State& st) -> std::optional<sv::json::Value> {
    const SnapshotRecord* snap = st.sandboxesOf(c.caller().userId).snapshots.find(c.req.matches[1]);
    if (!snap) return std::nullopt;
    return sv::json::encode(*snap).value();
  });
  if (!found) return statusError(404, "no such snapshot");
  return jsonReply(200, *found);
}

Reply addDevSnapshot(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  std::string login = devUser(c.req);
  auto now = c.server.clock().now();
  auto snap = snapshotFromDevBody(std::move(*body), login, sv::fromSystemClock(now));
  if (!snap) return statusError(400, "invalid snapshot: " + snap.error().message());
  return c.with([&](State& st) -> Reply {
    if (snapshotIdTaken(st, snap->id))
      return taken(fmt::format("cannot add snapshot: ID {} is taken", snap->id));
    st.sandboxes[st.accounts.userNamed(login, now).id].snapshots.add(*snap);
    return jsonReply(201, sv::json::encode(*snap).value());
  });
}

}  // namespace devserver
