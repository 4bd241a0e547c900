// GET /v1/admin/connections and DELETE /v1/admin/connections/{id}: the SSH sessions of the
// devserver's sshd; without sshd there are none.
#include "devserver/admin/connections.h"

#include <fmt/format.h>

#include "devserver/access/ssh/ssh_access.h"
#include "devserver/accounts/admin_access.h"
#include "devserver/admin/records.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/path_id.h"
#include "devserver/http/request_log.h"
#include "devserver/http/routes.h"
#include "devserver/http/server.h"

namespace devserver {
namespace {

// The sandbox and owner a principal lets in: "sandbox-ID", or "token-ID" of a token.
std::pair<std::string, int64_t> sandboxOf(const State& st, const std::string& principal) {
  constexpr std::string_view kSandbox = "sandbox-", kToken = "token-";
  if (principal.starts_with(kSandbox)) {
    std::string id = principal.substr(kSandbox.size());
    for (const auto& [userId, machineId] : st.access.connected)
      if (machineId == id) return {id, userId};
    return {id, 0};
  }
  if (principal.starts_with(kToken)) {
    std::string id = principal.substr(kToken.size());
    for (const auto& t : st.access.tokens)
      if (t.id == id) return {t.machineId, t.userId};
  }
  return {};
}

}  // namespace

std::vector<SandboxSession> sandboxSessions(Server& s, const State& st) {
  std::vector<SandboxSession> out;
  for (SshSession& session : s.access().sessions()) {
    auto [machineId, ownerId] = sandboxOf(st, session.process.principal);
    out.push_back({std::move(session), std::move(machineId), ownerId});
  }
  return out;
}

int64_t sessionsOn(const std::vector<SandboxSession>& sessions,
                   const std::set<std::string>& machineIds) {
  int64_t n = 0;
  for (const auto& s : sessions)
    if (machineIds.contains(s.machineId)) n++;
  return n;
}

void addAdminConnectionRoutes(Server& s) {
  s.route(Method::Get, "/v1/admin/connections", [&s](const auto& req, auto& res) {
    if (!authenticateAdmin(s, req, res)) return;
    AdminConnectionListRecord list;
    s.store().with([&](State& st) {
      for (auto& ss : sandboxSessions(s, st)) {
        AdminConnectionRecord c;
        c.id = ss.session.id;
        c.grantId = ss.session.grantId;
        c.machineId = ss.machineId;
        c.ownerId = ss.ownerId;
        if (auto owner = st.sandboxes.find(ss.ownerId); owner != st.sandboxes.end())
          if (const MachineRecord* m = owner->second.machines.find(ss.machineId))
            c.machineName = m->name;
        if (const User* u = st.accounts.findUser(ss.ownerId)) c.ownerLogin = u->login;
        c.remoteAddr = ss.session.remoteAddr;
        c.since = sv::fromSystemClock(ss.session.since);
        c.bytesIn = ss.session.bytesIn;
        c.bytesOut = ss.session.bytesOut;
        list.connections.push_back(std::move(c));
      }
    });
    writeJson(res, 200, sv::json::encode(list).value());
  });

  s.route(Method::Delete, "/v1/admin/connections/.+", [&s](const auto& req, auto& res) {
    if (!authenticateAdmin(s, req, res)) return;
    auto id = pathId(req, "/v1/admin/connections/");
    if (!id || !s.access().closeSession(*id)) {
      writeStatusError(res, 404, fmt::format("no such connection: {}", id.value_or(rawPath(req))));
      return;
    }
    res.status = 204;
  });
}

}  // namespace devserver
