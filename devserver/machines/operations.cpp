/*
 * Plays out sandbox operations as timed stages instead of doing the work at once. beginOperation
 * settles the stage deadlines, the outcome and the state to fall back to, and puts the sandbox in
 * its transitional state; advance later moves active operations along by the clock and has finish
 * apply the result. Operations are stored in ops.list and found through positions held in byId and
 * active, so an entry must keep its place there. doneOperation records one that starts out
 * succeeded and has no stages.
 */
#include "devserver/machines/operations.h"

#include <algorithm>
#include <string_view>

#include "devserver/core/ids.h"
#include "devserver/core/store.h"
#include "devserver/hosts/hosts.h"
#include "devserver/vault/apply.h"

namespace devserver {
namespace {

struct Kind {
  const char* type;
  const char* during;  // the sandbox's state while the operation runs
  const char* after;   // its state once the operation succeeded
};

constexpr Kind kKinds[] = {
    {"create", "creating", "running"}, {"start", "starting", "running"},
    {"stop", "stopping", "stopped"},   {"suspend", "suspending", "suspended"},
    {"resume", "resuming", "running"}, {"delete", "deleting", "deleted"}};

const Kind& kindOf(const std::string& type) {
  // The type must be one from the table, since the search result is dereferenced as it is.
  return *std::find_if(std::begin(kKinds), std::end(kKinds),
                       [&](const Kind& k) { return type == k.type; });
}

// A start of a paused sandbox resumes it: it stays a start, and passes through resume's
// state and phases.
const Kind& kindFrom(const std::string& type, const std::string& state) {
  return kindOf(type == "start" && state == "suspended" ? "resume" : type);
}

std::vector<std::string> phasesOf(const std::string& type, bool fromSnapshot) {
  if (type == "create" && fromSnapshot) return {"downloading", "booting"};
  if (type == "create" || type == "start" || type == "resume") return {"booting"};
  // A single unnamed phase still gives stop, suspend and delete one running stage, lasting one
  // step.
  return {""};
}

// Sets the state and what follows from it.
void settle(MachineRecord& m, const std::string& state, sv::Time now) {
  m.state = state;
  m.desiredState = state;
  m.operationId = std::nullopt;
  m.runtime.ready = state == "running";
  // Set only for a suspended sandbox; in other states the field is emptied rather than made false.
  m.runtime.processesPreserved =
      state == "suspended" ? std::optional<bool>(true) : std::optional<bool>();
  m.storage.synced = state != "running";
  m.revision++;
  m.updatedAt = now;
}

void finish(State& st, Operation& op, TimePoint now) {
  auto t = sv::fromSystemClock(now);
  op.rec.state = op.fails ? "failed" : "succeeded";
  op.rec.phase.clear();
  op.rec.error = op.fails ? op.failure : std::nullopt;
  op.rec.updatedAt = t;
  auto& machines = st.sandboxes[op.userId].machines;
  MachineRecord* m = machines.byId(op.rec.machineId);
  // The operation itself is already marked finished here, so a vanished sandbox does not keep it
  // active.
  if (!m) return;
  if (op.fails) {
    // A failed stop of a running sandbox puts it back to running, while a failed create ends in
    // "error".
    settle(*m, op.priorState, t);
    if (op.failure) m->lastError = op.failure;
  } else if (op.rec.type == "delete") {
    // The record goes last, because the steps before it still read its ID. The return then keeps
    // the final copy from touching a removed record.
    st.files.removeMachine(m->id);
    st.vault.machines.erase(m->id);
    st.access.lastAccess.erase(m->id);
    st.hosts.unplace(m->id);
    machines.remove(m->id);
    return;
  } else {
    settle(*m, kindOf(op.rec.type).after, t);
    // Judged by the state before the operation, as the sandbox's own state has been overwritten by
    // now. A start from suspended therefore counts as a resume.
    if (std::string_view(kindFrom(op.rec.type, op.priorState).type) == "resume")
      m->autoSuspendedAt = std::nullopt;
    // Every boot and resume gets the vault as it is now.
    if (m->state == "running" && m->vault) applyVault(st, op.userId, *m, now);
  }
  op.rec.machine = *m;
}

Operation newOperation(int64_t userId, std::string login, std::string key, std::string type,
                       const MachineRecord& m, std::string state, TimePoint now) {
  auto t = sv::fromSystemClock(now);
  Operation op;
  op.rec.id = newBase32Id("op_", 16);
  op.rec.machineId = m.id;
  op.rec.type = std::move(type);
  op.rec.state = std::move(state);
  op.rec.createdAt = t;
  op.rec.updatedAt = t;
  op.userId = userId;
  op.login = std::move(login);
  op.machineName = m.name;
  op.idempotencyKey = std::move(key);
  return op;
}

Operation& keep(Operations& ops, Operation op) {
  // The size before the append is the position the new operation is about to take.
  ops.byId.emplace(op.rec.id, ops.list.size());
  if (!op.done()) ops.active.push_back(ops.list.size());
  ops.list.push_back(std::move(op));
  return ops.list.back();
}

}  // namespace

Operation* Operations::find(const std::string& id) {
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : &list[it->second];
}

const Operation* Operations::find(const std::string& id) const {
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : &list[it->second];
}

Operation& doneOperation(State& st, int64_t userId, std::string login, std::string key,
                         std::string type, const MachineRecord& m, TimePoint now) {
  Operation op =
      newOperation(userId, std::move(login), std::move(key), std::move(type), m, "succeeded", now);
  op.rec.machine = m;
  return keep(st.ops, std::move(op));
}

Operation& beginOperation(State& st, int64_t userId, std::string login, std::string key,
                          std::string type, MachineRecord& m, bool fromSnapshot, TimePoint now) {
  Operations& ops = st.ops;
  auto t = sv::fromSystemClock(now);
  Operation op = newOperation(userId, std::move(login), std::move(key), type, m, "queued", now);
  TimePoint until = now + ops.timing.queued;
  // Deadlines are absolute and add up: with 1 s queued and 2 s per step, a create from a snapshot
  // leaves its stages 1, 3 and 5 s after now.
  op.stages.push_back({"queued", "", until});
  // Must be chosen, like priorState, before m.state is overwritten below; otherwise a start of a
  // suspended sandbox would not be seen as a resume.
  const Kind& kind = kindFrom(type, m.state);
  for (auto& phase : phasesOf(kind.type, fromSnapshot)) {
    until += ops.timing.step;
    op.stages.push_back({"running", std::move(phase), until});
  }
  op.priorState = type == "create" ? "error" : m.state;
  if (ops.failCount > 0) {
    ops.failCount--;
    op.fails = true;
    op.failure = ops.failWith;
  }
  if (ops.stickCount > 0) {
    ops.stickCount--;
    op.stuck = true;
  }

  m.state = kind.during;
  m.desiredState = kind.after;
  m.operationId = op.rec.id;
  m.runtime.ready = false;
  if (type != "create") {
    m.revision++;
    m.updatedAt = t;
  }

  return keep(ops, std::move(op));
}

Advanced advance(State& st, TimePoint now) {
  Advanced out;
  auto due = [&](TimePoint t) {
    if (!out.next || t < *out.next) out.next = t;
  };
  Operations& ops = st.ops;
  std::erase_if(ops.active, [&](size_t i) {
    Operation& op = ops.list[i];
    // A stuck operation stays active but reports no due time, so it neither moves nor asks for
    // another call.
    if (op.stuck) return false;
    while (op.stage < op.stages.size() && op.stages[op.stage].until <= now) op.stage++;
    bool changed = false;
    // A late call can pass several stages at once, so an operation may go from queued to finished
    // without ever showing running.
    if (op.stage == op.stages.size()) {
      finish(st, op, now);
      out.changed = true;
      return true;
    }
    const auto& s = op.stages[op.stage];
    if (op.rec.state != s.state || op.rec.phase != s.phase) {
      op.rec.state = s.state;
      op.rec.phase = s.phase;
      op.rec.updatedAt = sv::fromSystemClock(now);
      changed = true;
    }
    out.changed = out.changed || changed;
    due(s.until);
    return false;
  });
  // A snapshot deleted meanwhile has no record to mark, but its entry is dropped all the same.
  std::erase_if(ops.pendingSnapshots, [&](const PendingSnapshot& p) {
    if (p.readyAt > now) {
      due(p.readyAt);
      return false;
    }
    if (SnapshotRecord* s = st.sandboxes[p.userId].snapshots.byId(p.id)) s->status = "ready";
    out.changed = true;
    return true;
  });
  // Runs after the operations, so it works on the states they have just settled into, and its next
  // time competes for the earliest one reported.
  Advanced drained = advanceDrains(st, now);
  out.changed = out.changed || drained.changed;
  if (drained.next) due(*drained.next);
  return out;
}

}  // namespace devserver
