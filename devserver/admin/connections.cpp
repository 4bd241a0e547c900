// GET /v1/admin/connections and DELETE /v1/admin/connections/{id}: the SSH sessions of the
// devserver's sshd; without sshd there are none.
#include "devserver/admin/connections.h"

#include <fmt/format.h>

#include "devserver/access/ssh/ssh_access.h"
#include "devserver/admin/handlers.h"
#include "devserver/admin/records.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"

namespace devserver {
namespace {

// The sandbox and owner a principal lets in: "sandbox-ID", or "token-ID" of a token.
std::pair<std::string, int64_t> sandboxOf(const State& st, const std::string& principal) {
  constexpr std::string_view kSandbox = "sandbox-", kToken = "token-";
  // The two prefixes carry different IDs: this one the sandbox's own, the token one an ID that
  // still has to be looked up among the tokens.
  if (principal.starts_with(kSandbox)) {
    std::string id = principal.substr(kSandbox.size());
    for (const auto& [userId, machineId] : st.access.connected)
      if (machineId == id) return {id, userId};
    // With no connected entry the ID is still returned, with owner 0, so sessionsOn counts the
    // session all the same.
    return {id, 0};
  }
  if (principal.starts_with(kToken)) {
    std::string id = principal.substr(kToken.size());
    for (const auto& t : st.access.tokens)
      if (t.id == id) return {t.machineId, t.userId};
  }
  // Reached for any other principal and for a token that is no longer listed. The session stays in
  // the list, with an empty sandbox ID and owner 0.
  return {};
}

}  // namespace

std::vector<SandboxSession> sandboxSessions(std::vector<SshSession> live, const State& st) {
  std::vector<SandboxSession> out;
  for (SshSession& session : live) {
    // Has to come before the push below, which moves the session, principal included, out of the
    // vector.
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

Reply listAdminConnections(Call& c) {
  std::vector<SshSession> live = c.server.access().sessions();
  AdminConnectionListRecord list;
  c.with([&](State& st) {
    for (auto& ss : sandboxSessions(std::move(live), st)) {
      AdminConnectionRecord r;
      r.id = ss.session.id;
      r.grantId = ss.session.grantId;
      r.machineId = ss.machineId;
      r.ownerId = ss.ownerId;
      // The name is found through the owner's own sandboxes. If the owner or the sandbox is not
      // there, machineName stays empty and the session is listed anyway.
      if (auto owner = st.sandboxes.find(ss.ownerId); owner != st.sandboxes.end())
        if (const MachineRecord* m = owner->second.machines.find(ss.machineId))
          r.machineName = m->name;
      if (const User* u = st.accounts.findUser(ss.ownerId)) r.ownerLogin = u->login;
      r.remoteAddr = ss.session.remoteAddr;
      r.since = sv::fromSystemClock(ss.session.since);
      r.bytesIn = ss.session.bytesIn;
      r.bytesOut = ss.session.bytesOut;
      list.connections.push_back(std::move(r));
    }
  });
  return jsonReply(200, sv::json::encode(list).value());
}

Reply closeAdminConnection(Call& c) {
  auto id = pathId(c.req, "/v1/admin/connections/");
  // A path without an ID and an ID that closeSession does not accept give the same 404, which
  // quotes the raw path when there is no ID to quote.
  if (!id || !c.server.access().closeSession(*id))
    return statusError(404, fmt::format("no such connection: {}", id.value_or(c.req.rawPath())));
  return noContent();
}

}  // namespace devserver
