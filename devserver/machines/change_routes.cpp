// Changes of sandboxes: create, start, stop, pause (suspend), resume and delete answer an
// operation at once; PATCH answers the changed sandbox; wake resumes a sandbox that paused
// itself and answers once it runs.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "devserver/accounts/auth.h"
#include "devserver/core/names.h"
#include "devserver/hosts/hosts.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/keyed.h"
#include "devserver/http/routes.h"
#include "devserver/http/server.h"
#include "devserver/machines/change.h"
#include "devserver/machines/limits.h"
#include "devserver/machines/seed.h"
#include "devserver/machines/templates.h"

namespace devserver {
namespace {

constexpr int64_t kMinTimeout = 60, kMaxTimeout = 86400;
constexpr int64_t kMinAutoSuspend = 120, kMaxAutoSuspend = 86400;
constexpr const char* kDefaultGuestUser = "dev";
// How long a wake holds its answer for the sandbox to run.
constexpr auto kWakeWait = std::chrono::seconds(45);

sv::Error checkTimeout(int64_t seconds) {
  if (seconds == 0 || (seconds >= kMinTimeout && seconds <= kMaxTimeout)) return {};
  return sv::Error::make(fmt::format("timeoutSeconds {} is out of range: want 0 or {} to {}",
                                     seconds, kMinTimeout, kMaxTimeout));
}

sv::Error checkAutoSuspend(int64_t seconds) {
  if (seconds == 0 || (seconds >= kMinAutoSuspend && seconds <= kMaxAutoSuspend)) return {};
  return sv::Error::make(
      fmt::format("autoSuspendAfterSeconds {} is out of range: want 0 or {} to {}", seconds,
                  kMinAutoSuspend, kMaxAutoSuspend));
}

sv::Error checkOnTimeout(const std::string& what) {
  if (what.empty() || what == "pause" || what == "kill") return {};
  return sv::Error::make(fmt::format("onTimeout \"{}\" is not \"pause\" or \"kill\"", what));
}

std::optional<sv::Time> timeoutFrom(TimePoint now, int64_t seconds) {
  if (seconds == 0) return std::nullopt;
  return sv::fromSystemClock(now + std::chrono::seconds(seconds));
}

std::optional<int64_t> autoSuspendSetting(int64_t seconds) {
  return seconds == 0 ? std::nullopt : std::optional<int64_t>(seconds);
}

void writeOperation(httplib::Response& res, const Operation& op) {
  writeJson(res, 202, sv::json::encode(op.rec).value());
}

// The user's sandbox named by ID or name, to change; answers 404 when there is none.
MachineRecord* findMachine(State& st, int64_t userId, const std::string& ref,
                           httplib::Response& res) {
  auto& machines = st.sandboxes[userId].machines;
  const MachineRecord* found = machines.find(ref);
  if (!found) {
    writeStatusError(res, 404, "no such sandbox");
    return nullptr;
  }
  return machines.byId(found->id);
}

// The sandbox a create request asks for, checked against the user's sandboxes, templates
// and snapshots; nothing (after answering) when the request is refused.
std::optional<MachineRecord> machineFromRequest(State& st, const Principal& p,
                                                const nlohmann::json& body, TimePoint now,
                                                httplib::Response& res) {
  sv::Error err;
  auto text = [&](const char* key) {
    return keepFirstError(optionalText(body, key), err).value_or("");
  };
  std::string name = text("name");
  std::string templateId = text("templateId");
  std::string templateVersion = text("templateVersion");
  std::string snapshotId = text("snapshotId");
  if (snapshotId.empty()) snapshotId = text("imageId");
  std::string onTimeout = text("onTimeout");
  std::string guestUser = text("guestUser");
  text("pool");
  auto timeout = keepFirstError(optionalInt(body, "timeoutSeconds"), err).value_or(0);
  auto autoSuspend = keepFirstError(optionalInt(body, "autoSuspendAfterSeconds"), err)
                         .value_or(kDefaultAutoSuspendSeconds);
  auto vault = keepFirstError(optionalBool(body, "vault"), err).value_or(true);
  auto metadata = keepFirstError(optionalLabels(body, "metadata"), err);
  SpecRecord asked;
  for (auto [key, field] : {std::pair{"vcpus", &asked.vcpus}, std::pair{"memMiB", &asked.memMiB},
                            std::pair{"persistentDiskGiB", &asked.persistentDiskGiB},
                            std::pair{"rootDiskGiB", &asked.rootDiskGiB}}) {
    *field = keepFirstError(optionalInt(body, key), err).value_or(0);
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
  if (err) {
    writeStatusError(res, 400, "invalid sandbox request: " + err.message());
    return std::nullopt;
  }

  UserSandboxes& mine = st.sandboxes[p.userId];
  if (mine.machines.hasName(name)) {
    writeTaken(res, fmt::format("a sandbox named {} already exists", name));
    return std::nullopt;
  }
  UsageLimitsRecord limits = usageLimits(*st.accounts.findUser(p.userId));
  if (static_cast<int64_t>(mine.machines.size()) >= limits.maxMachines) {
    writeStatusError(res, 429,
                     fmt::format("you can have {} sandboxes in any state; delete one to make room",
                                 limits.maxMachines));
    return std::nullopt;
  }
  TemplateRefRecord ref;
  SpecRecord spec;
  const SnapshotRecord* snap = nullptr;
  if (!snapshotId.empty()) {
    snap = mine.snapshots.byId(snapshotId);
    if (!snap) {
      writeStatusError(res, 404, fmt::format("no such snapshot {}", snapshotId));
      return std::nullopt;
    }
    if (!snap->status.empty() && snap->status != "ready") {
      writeConflict(res, fmt::format("snapshot {} is {}, not ready", snap->id, snap->status));
      return std::nullopt;
    }
    ref = snap->templateRef;
    const TemplateRecord* t = findTemplate(snap->templateRef.id);
    spec = snap->defaultSpec ? *snap->defaultSpec : t ? t->defaultSpec : SpecRecord{};
    if (guestUser.empty()) guestUser = snap->guestUser;
  } else {
    if (templateId.empty()) templateId = kDefaultTemplate;
    const TemplateRecord* t = findTemplate(templateId);
    if (!t) {
      writeStatusError(res, 404, fmt::format("no such template {}", templateId));
      return std::nullopt;
    }
    if (!templateVersion.empty() && templateVersion != t->version) {
      writeStatusError(res, 404,
                       fmt::format("template {} has no version {}", templateId, templateVersion));
      return std::nullopt;
    }
    ref = templateRef(*t);
    spec = t->defaultSpec;
  }
  for (auto [given, field] :
       {std::pair{asked.vcpus, &spec.vcpus}, std::pair{asked.memMiB, &spec.memMiB},
        std::pair{asked.persistentDiskGiB, &spec.persistentDiskGiB},
        std::pair{asked.rootDiskGiB, &spec.rootDiskGiB}})
    if (given > 0) *field = given;
  // Checked as it would be made, so that a snapshot's recorded size counts too.
  if (auto over = checkNewSize(spec, limits)) {
    writeStatusError(res, 429, over.message());
    return std::nullopt;
  }

  // Made as it will run; the create operation shows it creating meanwhile.
  MachineRecord m =
      defaultMachine("running", std::move(ref), spec,
                     guestUser.empty() ? kDefaultGuestUser : guestUser, sv::fromSystemClock(now));
  m.name = name;
  if (snap) m.snapshot = SnapshotRefRecord{snap->id};
  m.timeoutAt = timeoutFrom(now, timeout);
  if (!onTimeout.empty()) m.onTimeout = onTimeout;
  m.autoSuspendAfterSeconds = autoSuspendSetting(autoSuspend);
  m.metadata = std::move(metadata);
  m.vault = vault;
  auto filed = snap ? st.files.restoreSnapshot(snap->id, m) : st.files.createMachine(m);
  if (filed) {
    writeStatusError(res, 500, "cannot make the sandbox's files: " + filed.message());
    return std::nullopt;
  }
  return m;
}

// Applies the body of a PATCH to m, or answers its refusal without changing anything.
bool applyUpdate(MachineRecord& m, const nlohmann::json& body, const UsageLimitsRecord& limits,
                 TimePoint now, httplib::Response& res) {
  sv::Error err;
  auto rootDisk = keepFirstError(optionalInt(body, "rootDiskGiB"), err).value_or(0);
  auto dataDisk = keepFirstError(optionalInt(body, "persistentDiskGiB"), err).value_or(0);
  auto timeout = keepFirstError(optionalInt(body, "timeoutSeconds"), err);
  std::string onTimeout = keepFirstError(optionalText(body, "onTimeout"), err).value_or("");
  auto metadata = keepFirstError(optionalLabels(body, "metadata"), err);
  auto autoSuspend = keepFirstError(optionalInt(body, "autoSuspendAfterSeconds"), err);
  auto vault = keepFirstError(optionalBool(body, "vault"), err);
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
  if (err) {
    writeStatusError(res, 400, "invalid update: " + err.message());
    return false;
  }
  // Only growth is held to the limit: asking for the sizes a sandbox already has changes
  // nothing, even for one set up through /_dev over it.
  if (rootDisk > m.spec.rootDiskGiB || dataDisk > m.spec.persistentDiskGiB) {
    if (auto over = checkDisks(rootDisk > 0 ? rootDisk : m.spec.rootDiskGiB,
                               dataDisk > 0 ? dataDisk : m.spec.persistentDiskGiB, limits)) {
      writeStatusError(res, 429, over.message());
      return false;
    }
  }

  if (rootDisk > 0) m.spec.rootDiskGiB = rootDisk;
  if (dataDisk > 0) m.spec.persistentDiskGiB = m.storage.sizeGiB = dataDisk;
  if (timeout) m.timeoutAt = timeoutFrom(now, *timeout);
  if (!onTimeout.empty()) m.onTimeout = onTimeout;
  if (metadata) m.metadata = std::move(metadata);
  if (autoSuspend) m.autoSuspendAfterSeconds = autoSuspendSetting(*autoSuspend);
  if (vault) m.vault = *vault;
  m.revision++;
  m.updatedAt = sv::fromSystemClock(now);
  return true;
}

}  // namespace

void addMachineChangeRoutes(Server& s) {
  s.route(Method::Post, "/v1/machines", [&s](const auto& req, auto& res) {
    keyedChange(s, req, res, "machines:write",
                [&](State& st, const Principal& p, const std::string& key) {
                  auto body = readJsonObject(req, res, EmptyBody::Blank);
                  if (!body) return;
                  auto now = s.clock().now();
                  auto m = machineFromRequest(st, p, *body, now, res);
                  if (!m) return;
                  bool fromSnapshot = m->snapshot.has_value();
                  std::string id = m->id;
                  auto& machines = st.sandboxes[p.userId].machines;
                  if (auto err = machines.add(std::move(*m))) {
                    writeTaken(res, "cannot add sandbox: " + err.message());
                    return;
                  }
                  placeMachine(st, p.userId, id);
                  writeOperation(res, beginOperation(st, p.userId, p.login, key, "create",
                                                     *machines.byId(id), fromSnapshot, now));
                });
  });

  for (const Change& c : machineChanges()) {
    bool del = std::string_view(c.type) == "delete";
    auto handler = [&s, &c](const httplib::Request& req, httplib::Response& res) {
      keyedChange(s, req, res, c.scope, [&](State& st, const Principal& p, const std::string& key) {
        auto body = readJsonObject(req, res, EmptyBody::Blank);
        if (!body) return;
        auto vault = optionalBool(*body, "vault");
        if (!vault) {
          writeStatusError(res, 400, "invalid request: " + vault.error().message());
          return;
        }
        MachineRecord* m = findMachine(st, p.userId, req.matches[1].str(), res);
        if (!m || !changeAllowed(c, *m, res)) return;
        bool there = m->state == c.there;
        auto now = s.clock().now();
        // Turning the vault off on start or resume is for good.
        if (*vault == false && m->vault) {
          m->vault = false;
          // An operation that runs counts its own change of the record.
          if (there) {
            m->revision++;
            m->updatedAt = sv::fromSystemClock(now);
          }
        }
        writeOperation(res, runChange(st, c, p.userId, p.login, key, *m, now));
      });
    };
    if (del)
      s.route(Method::Delete, "/v1/machines/([^/]+)", handler);
    else
      s.route(Method::Post, fmt::format("/v1/machines/([^/]+)/{}", c.type), handler);
  }

  s.route(Method::Patch, "/v1/machines/([^/]+)", [&s](const auto& req, auto& res) {
    keyedChange(s, req, res, "machines:write",
                [&](State& st, const Principal& p, const std::string&) {
                  auto body = readJsonObject(req, res, EmptyBody::Blank);
                  if (!body) return;
                  MachineRecord* m = findMachine(st, p.userId, req.matches[1].str(), res);
                  if (!m) return;
                  if (m->state == "deleting") {
                    refuseState(*m, "changed", res);
                    return;
                  }
                  if (!applyUpdate(*m, *body, usageLimits(*st.accounts.findUser(p.userId)),
                                   s.clock().now(), res))
                    return;
                  writeJson(res, 200, sv::json::encode(*m).value());
                });
  });

  s.route(Method::Post, "/v1/machines/([^/]+)/wake", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:write");
    if (!p) return;
    std::string id, opId;
    bool found = s.store().with([&](State& st) {
      MachineRecord* m = findMachine(st, p->userId, req.matches[1].str(), res);
      if (!m) return false;
      id = m->id;
      if (m->state == "suspended" && m->autoSuspendedAt && !m->operationId) {
        Operation& op =
            beginOperation(st, p->userId, p->login, "", "resume", *m, false, s.clock().now());
        op.rec.trigger = "wake";
        opId = op.rec.id;
      } else if (m->state == "resuming" && m->autoSuspendedAt && m->operationId) {
        // Woken already: wait for the same resume.
        opId = *m->operationId;
      }
      return true;
    });
    if (!found) return;
    s.driver().kick();
    auto deadline = s.clock().now() + kWakeWait;
    while (!opId.empty() && s.clock().now() < deadline && !s.clock().interrupted()) {
      uint64_t generation = s.driver().generation();
      if (s.store().with([&](State& st) { return st.ops.find(opId)->done(); })) break;
      s.driver().waitChange(generation, deadline, "wake");
    }
    s.store().with([&](State& st) {
      const MachineRecord* m = st.sandboxes[p->userId].machines.find(id);
      if (m)
        writeJson(res, 200, sv::json::encode(*m).value());
      else
        writeStatusError(res, 404, "no such sandbox");
    });
  });
}

}  // namespace devserver
