// Changes of sandboxes: create, start, stop, pause (suspend), resume and delete answer an
// operation at once; PATCH answers the changed sandbox; wake resumes a sandbox that paused
// itself and answers once it runs.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "devserver/core/names.h"
#include "devserver/hosts/hosts.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/change.h"
#include "devserver/machines/disks.h"
#include "devserver/machines/handlers.h"
#include "devserver/machines/limits.h"
#include "devserver/machines/lookup.h"
#include "devserver/machines/seed.h"
#include "devserver/machines/templates.h"

namespace devserver {
namespace {

constexpr int64_t kMinTimeout = 60, kMaxTimeout = 86400;
constexpr int64_t kMinAutoSuspend = 120, kMaxAutoSuspend = 86400;
constexpr const char* kDefaultGuestUser = "dev";
// How long a wake holds its answer for the sandbox to run.
constexpr auto kWakeWait = std::chrono::seconds(45);

// 0 means no timeout. 59 is refused; 60 and 86400 both pass.
sv::Error checkTimeout(int64_t seconds) {
  if (seconds == 0 || (seconds >= kMinTimeout && seconds <= kMaxTimeout)) return {};
  return sv::Error::make(fmt::format("timeoutSeconds {} is out of range: want 0 or {} to {}",
                                     seconds, kMinTimeout, kMaxTimeout));
}

// As for the timeout, 0 turns it off, but the least other value is 120.
sv::Error checkAutoSuspend(int64_t seconds) {
  if (seconds == 0 || (seconds >= kMinAutoSuspend && seconds <= kMaxAutoSuspend)) return {};
  return sv::Error::make(
      fmt::format("autoSuspendAfterSeconds {} is out of range: want 0 or {} to {}", seconds,
                  kMinAutoSuspend, kMaxAutoSuspend));
}

// Empty means not given; the callers then leave the record's setting alone.
sv::Error checkOnTimeout(const std::string& what) {
  if (what.empty() || what == "pause" || what == "kill") return {};
  return sv::Error::make(fmt::format("onTimeout \"{}\" is not \"pause\" or \"kill\"", what));
}

// Counted from now, not from the sandbox's creation; 0 gives no time at all, which clears a
// timeout set before.
std::optional<sv::Time> timeoutFrom(TimePoint now, int64_t seconds) {
  if (seconds == 0) return std::nullopt;
  return sv::fromSystemClock(now + std::chrono::seconds(seconds));
}

// Off is kept in the record as an absent value, not as 0.
std::optional<int64_t> autoSuspendSetting(int64_t seconds) {
  return seconds == 0 ? std::nullopt : std::optional<int64_t>(seconds);
}

Reply operationReply(const Operation& op) {
  return jsonReply(202, sv::json::encode(op.rec).value());
}

// The sandbox a create request asks for, checked against the user's sandboxes, templates
// and snapshots, or the refusal. It makes no files, so that it can be asked again once they
// are made.
Outcome<MachineRecord> machineFromRequest(State& st, const Principal& p, const nlohmann::json& body,
                                          TimePoint now) {
  // Every read and check below reports into this one error, which is looked at once they are all
  // through. Each check runs only while it is unset, so the first problem found is the one the
  // user is told.
  sv::Error err;
  auto text = [&](const char* key) {
    return keepFirstError(optionalText(body, key), err).value_or("");
  };
  std::string name = text("name");
  std::string templateId = text("templateId");
  std::string templateVersion = text("templateVersion");
  std::string snapshotId = text("snapshotId");
  // imageId is another key for the same thing, read only when snapshotId is absent or empty.
  if (snapshotId.empty()) snapshotId = text("imageId");
  std::string onTimeout = text("onTimeout");
  std::string guestUser = text("guestUser");
  // Read only so that a value of the wrong type is refused; the text itself is dropped.
  text("pool");
  auto timeout = keepFirstError(optionalInt(body, "timeoutSeconds"), err).value_or(0);
  // An absent key takes the default, while a 0 that is given stays 0 and turns auto-suspend off.
  auto autoSuspend = keepFirstError(optionalInt(body, "autoSuspendAfterSeconds"), err)
                         .value_or(kDefaultAutoSuspendSeconds);
  auto vault = keepFirstError(optionalBool(body, "vault"), err).value_or(true);
  auto metadata = keepFirstError(optionalLabels(body, "metadata"), err);
  SpecRecord asked;
  for (auto [key, field] : {std::pair{"vcpus", &asked.vcpus}, std::pair{"memMiB", &asked.memMiB},
                            std::pair{"persistentDiskGiB", &asked.persistentDiskGiB},
                            std::pair{"rootDiskGiB", &asked.rootDiskGiB}}) {
    *field = keepFirstError(optionalInt(body, key), err).value_or(0);
    // Zero is let through and means the same as not given: the template's or snapshot's size is
    // kept.
    if (*field < 0 && !err) err = sv::Error::make(fmt::format("\"{}\" must not be negative", key));
  }
  if (!err) err = checkName(name);
  if (!err) err = checkTimeout(timeout);
  if (!err) err = checkAutoSuspend(autoSuspend);
  if (!err) err = checkOnTimeout(onTimeout);
  if (!err && !guestUser.empty() && !validGuestUser(guestUser))
    err = sv::Error::make(fmt::format(
        "guestUser \"{}\" is not a valid Linux user name (a to z, 0 to 9, \"_\" and \"-\", "
        "at most 32, not beginning with a digit or \"-\")",
        guestUser));
  if (err) return refuse(statusError(400, "invalid sandbox request: " + err.message()));

  UserSandboxes& mine = st.sandboxes[p.userId];
  if (mine.machines.hasName(name))
    return refuse(taken(fmt::format("a sandbox named {} already exists", name)));
  UsageLimitsRecord limits = usageLimits(*st.accounts.findUser(p.userId));
  // Sandboxes in every state count. With a limit of 3, a user holding 2 may add one and a user
  // holding 3 may not.
  if (static_cast<int64_t>(mine.machines.size()) >= limits.maxMachines)
    return refuse(statusError(
        429, fmt::format("you can have {} sandboxes in any state; delete one to make room",
                         limits.maxMachines)));
  TemplateRefRecord ref;
  SpecRecord spec;
  const SnapshotRecord* snap = nullptr;
  // A snapshot decides the template by itself: templateId and templateVersion are not looked at
  // when one is named.
  if (!snapshotId.empty()) {
    snap = mine.snapshots.byId(snapshotId);
    if (!snap) return refuse(statusError(404, fmt::format("no such snapshot {}", snapshotId)));
    // A snapshot with an empty status passes as ready.
    if (!snap->status.empty() && snap->status != "ready")
      return refuse(conflict(fmt::format("snapshot {} is {}, not ready", snap->id, snap->status)));
    ref = snap->templateRef;
    const TemplateRecord* t = findTemplate(snap->templateRef.id);
    // The size the snapshot recorded comes first, then its template's default, and a blank size
    // when that template is not found.
    spec = snap->defaultSpec ? *snap->defaultSpec : t ? t->defaultSpec : SpecRecord{};
    // The request's guest user wins over the snapshot's; when both are empty, kDefaultGuestUser is
    // used below.
    if (guestUser.empty()) guestUser = snap->guestUser;
  } else {
    if (templateId.empty()) templateId = kDefaultTemplate;
    const TemplateRecord* t = findTemplate(templateId);
    if (!t) return refuse(statusError(404, fmt::format("no such template {}", templateId)));
    // A template is known in one version only, so naming a version can confirm it but not choose
    // another.
    if (!templateVersion.empty() && templateVersion != t->version)
      return refuse(statusError(
          404, fmt::format("template {} has no version {}", templateId, templateVersion)));
    ref = templateRef(*t);
    spec = t->defaultSpec;
  }
  // Only sizes above 0 replace the ones chosen so far: a request with just vcpus 4 changes the
  // CPUs and keeps the memory and both disks.
  for (auto [given, field] :
       {std::pair{asked.vcpus, &spec.vcpus}, std::pair{asked.memMiB, &spec.memMiB},
        std::pair{asked.persistentDiskGiB, &spec.persistentDiskGiB},
        std::pair{asked.rootDiskGiB, &spec.rootDiskGiB}})
    if (given > 0) *field = given;
  // Checked as it would be made, so that a snapshot's recorded size counts too.
  if (auto over = checkNewSize(spec, limits)) return refuse(statusError(429, over.message()));

  // Made as it will run; the create operation shows it creating meanwhile.
  MachineRecord m =
      defaultMachine("running", std::move(ref), spec,
                     guestUser.empty() ? kDefaultGuestUser : guestUser, sv::fromSystemClock(now));
  m.name = name;
  // createMachine goes by this field to tell whether to copy a snapshot's files or make fresh
  // ones.
  if (snap) m.snapshot = SnapshotRefRecord{snap->id};
  m.timeoutAt = timeoutFrom(now, timeout);
  if (!onTimeout.empty()) m.onTimeout = onTimeout;
  m.autoSuspendAfterSeconds = autoSuspendSetting(autoSuspend);
  m.metadata = std::move(metadata);
  m.vault = vault;
  return m;
}

// Applies the body of a PATCH to m, or answers its refusal without changing anything.
std::optional<Reply> applyUpdate(MachineRecord& m, const nlohmann::json& body,
                                 const UsageLimitsRecord& limits, TimePoint now) {
  // All keys are read and all refusals made before the first assignment to m, which is what keeps
  // a refused update from being applied in part. New checks belong above the assignments.
  sv::Error err;
  // For the disks 0 stands for not given. The timeout and auto-suspend stay optional instead,
  // because there a given 0 has a meaning of its own: it turns the setting off.
  auto rootDisk = keepFirstError(optionalInt(body, "rootDiskGiB"), err).value_or(0);
  auto dataDisk = keepFirstError(optionalInt(body, "persistentDiskGiB"), err).value_or(0);
  auto timeout = keepFirstError(optionalInt(body, "timeoutSeconds"), err);
  std::string onTimeout = keepFirstError(optionalText(body, "onTimeout"), err).value_or("");
  auto metadata = keepFirstError(optionalLabels(body, "metadata"), err);
  auto autoSuspend = keepFirstError(optionalInt(body, "autoSuspendAfterSeconds"), err);
  auto vault = keepFirstError(optionalBool(body, "vault"), err);
  // With a disk of 10 GiB, 5 and -1 are refused, while 10 and 20 pass.
  if (!err && rootDisk != 0 && rootDisk < m.spec.rootDiskGiB)
    err =
        sv::Error::make(fmt::format("rootDiskGiB {} is smaller than the disk's {}; disks only grow",
                                    rootDisk, m.spec.rootDiskGiB));
  if (!err && dataDisk != 0 && dataDisk < m.spec.persistentDiskGiB)
    err = sv::Error::make(
        fmt::format("persistentDiskGiB {} is smaller than the disk's {}; disks only grow", dataDisk,
                    m.spec.persistentDiskGiB));
  if (!err && timeout) err = checkTimeout(*timeout);
  if (!err) err = checkOnTimeout(onTimeout);
  if (!err && autoSuspend) err = checkAutoSuspend(*autoSuspend);
  if (err) return statusError(400, "invalid update: " + err.message());
  // Only growth is held to the limit: asking for the sizes a sandbox already has changes
  // nothing, even for one set up through /_dev over it.
  if (rootDisk > m.spec.rootDiskGiB || dataDisk > m.spec.persistentDiskGiB) {
    // The limit is on both disks together, so the one that is not asked for enters with its
    // present size.
    if (auto over = checkDisks(rootDisk > 0 ? rootDisk : m.spec.rootDiskGiB,
                               dataDisk > 0 ? dataDisk : m.spec.persistentDiskGiB, limits))
      return statusError(429, over.message());
  }

  if (rootDisk > 0) m.spec.rootDiskGiB = rootDisk;
  // The size is held in two places of the record, which have to stay equal.
  if (dataDisk > 0) m.spec.persistentDiskGiB = m.storage.sizeGiB = dataDisk;
  if (timeout) m.timeoutAt = timeoutFrom(now, *timeout);
  if (!onTimeout.empty()) m.onTimeout = onTimeout;
  if (metadata) m.metadata = std::move(metadata);
  if (autoSuspend) m.autoSuspendAfterSeconds = autoSuspendSetting(*autoSuspend);
  if (vault) m.vault = *vault;
  // Counted for each accepted update, even one with an empty body.
  m.revision++;
  m.updatedAt = sv::fromSystemClock(now);
  return std::nullopt;
}

}  // namespace

// Works in three steps: plan the record under the lock, make its files without it, then plan again
// under the lock and add it. The second plan only serves to find a refusal; the record added is
// the first one, since the directory was made for its ID.
Reply createMachine(Call& c) {
  auto body = readJsonObject(c.req, EmptyBody::Blank);
  if (!body) return body.error();
  auto now = c.server.clock().now();
  const Principal& p = c.caller();
  // Copied out of the state, so that the files can be worked on without the lock.
  SandboxFiles files;
  auto planned = c.with([&](State& st) {
    files = st.files;
    return machineFromRequest(st, p, *body, now);
  });
  if (!planned) return planned.error();
  MachineRecord& m = *planned;
  // The new sandbox's directory is its own until it is added, so it is filled without the
  // lock; a snapshot it copies may go meanwhile, which the second look below finds.
  sv::Error filed = c.outside([&] {
    return m.snapshot ? files.restoreSnapshot(m.snapshot->id, m) : files.createMachine(m);
  });
  bool added = false;
  Reply reply = c.with([&](State& st) -> Reply {
    // Whatever changed during the copy (the name taken, the limit reached, the snapshot
    // gone) refuses it as it would have refused it before.
    if (auto again = machineFromRequest(st, p, *body, now); !again) return again.error();
    // Looked at only after the second plan: when the snapshot went away during the copy, the user
    // gets that refusal and not a 500 for the failed copy.
    if (filed) return statusError(500, "cannot make the sandbox's files: " + filed.message());
    bool fromSnapshot = m.snapshot.has_value();
    std::string id = m.id;
    auto& machines = st.sandboxes[p.userId].machines;
    if (auto err = machines.add(m)) return taken("cannot add sandbox: " + err.message());
    // From here on the directory belongs to a sandbox in the store. Every return above leaves
    // added false, so the directory is removed below.
    added = true;
    placeMachine(st, p.userId, id);
    // The operation is begun on the stored record, looked up again by ID, and not on the local m.
    return operationReply(beginOperation(st, p.userId, p.login, c.key(), "create",
                                         *machines.byId(id), fromSnapshot, now));
  });
  // removeMachine ignores errors, so this also does for files that were made in part or not at
  // all.
  if (!added) c.outside([&] { files.removeMachine(m.id); });
  return reply;
}

namespace {

// Start, stop, suspend, resume and delete: each begins an operation, or one done at once.
Reply changeMachine(Call& c, const Change& change) {
  // The lookup, the refusal and the change share one with call, so the state that was checked is
  // the state that is changed.
  return c.with([&](State& st) -> Reply {
    auto body = readJsonObject(c.req, EmptyBody::Blank);
    if (!body) return body.error();
    // Has two layers: the outer one fails for a wrong type, the inner one is empty when the key is
    // absent. An absent key does not equal false below, so it leaves the vault as it is.
    auto vault = optionalBool(*body, "vault");
    if (!vault) return statusError(400, "invalid request: " + vault.error().message());
    auto found = findSandboxToChange(st, c.caller().userId, c.req);
    if (!found) return found.error();
    MachineRecord& m = **found;
    // Comes before the vault is touched, so a refused request changes nothing.
    if (auto refused = changeRefusal(change, m)) return *refused;
    // Taken before runChange, which may move m to another state.
    bool there = m.state == change.there;
    auto now = c.server.clock().now();
    // Turning the vault off on start or resume is for good.
    if (*vault == false && m.vault) {
      m.vault = false;
      // An operation that runs counts its own change of the record.
      if (there) {
        m.revision++;
        m.updatedAt = sv::fromSystemClock(now);
      }
    }
    return operationReply(
        runChange(st, change, c.caller().userId, c.caller().login, c.key(), m, now));
  });
}

}  // namespace

Reply startMachine(Call& c) {
  return changeMachine(c, findChange("start"));
}
Reply stopMachine(Call& c) {
  return changeMachine(c, findChange("stop"));
}
Reply suspendMachine(Call& c) {
  return changeMachine(c, findChange("suspend"));
}
Reply resumeMachine(Call& c) {
  return changeMachine(c, findChange("resume"));
}
// No state that delete may begin from equals its empty goal, so it begins an operation rather than
// being done at once.
Reply deleteMachine(Call& c) {
  return changeMachine(c, findChange("delete"));
}

Reply updateMachine(Call& c) {
  return c.with([&](State& st) -> Reply {
    auto body = readJsonObject(c.req, EmptyBody::Blank);
    if (!body) return body.error();
    auto found = findSandboxToChange(st, c.caller().userId, c.req);
    if (!found) return found.error();
    MachineRecord& m = **found;
    // Unlike changeMachine, this does not ask changeRefusal; the state it refuses by itself is
    // deleting.
    if (m.state == "deleting") return stateRefusal(m, "changed");
    if (auto refused = applyUpdate(m, *body, usageLimits(*st.accounts.findUser(c.caller().userId)),
                                   c.server.clock().now()))
      return *refused;
    return jsonReply(200, sv::json::encode(m).value());
  });
}

// Begins or joins a resume under the lock, waits for it without the lock, then answers the record
// as it is by then. A sandbox that did not pause itself is not resumed: opId stays empty, the wait
// is skipped and the record is answered unchanged.
Reply wakeMachine(Call& c) {
  Server& s = c.server;
  const Principal& p = c.caller();
  // Only IDs are carried from one with call to the next, as records may change or go in between.
  std::string id, opId;
  auto refused = c.with([&](State& st) -> std::optional<Reply> {
    auto found = findSandboxToChange(st, p.userId, c.req);
    if (!found) return found.error();
    MachineRecord& m = **found;
    id = m.id;
    if (m.state == "suspended" && m.autoSuspendedAt && !m.operationId) {
      Operation& op =
          beginOperation(st, p.userId, p.login, "", "resume", m, false, s.clock().now());
      op.rec.trigger = "wake";
      opId = op.rec.id;
    } else if (m.state == "resuming" && m.autoSuspendedAt && m.operationId) {
      // Woken already: wait for the same resume.
      opId = *m.operationId;
    }
    return std::nullopt;
  });
  if (refused) return *refused;
  s.driver().kick();
  auto deadline = s.clock().now() + kWakeWait;
  // Ends when the operation is done, after 45 seconds, or when the clock is interrupted. The
  // answer is a 200 in each case, so a caller has to read the state to learn whether the sandbox
  // runs.
  while (!opId.empty() && s.clock().now() < deadline && !s.clock().interrupted()) {
    // Read before the operation is looked at, so that a change between the look and the wait is
    // not slept through.
    uint64_t generation = s.driver().generation();
    if (c.with([&](State& st) { return st.ops.find(opId)->done(); })) break;
    s.driver().waitChange(generation, deadline, "wake");
  }
  return c.with([&](State& st) -> Reply {
    // Looked up afresh, since the sandbox may have been deleted during the wait.
    const MachineRecord* m = st.sandboxesOf(p.userId).machines.find(id);
    if (!m) return statusError(404, "no such sandbox");
    return jsonReply(200, sv::json::encode(*m).value());
  });
}

}  // namespace devserver
