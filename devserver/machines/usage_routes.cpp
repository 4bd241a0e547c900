// GET /v1/usage: the caller's counts and the limits in force for them.
#include "devserver/accounts/auth.h"
#include "devserver/http/json_body.h"
#include "devserver/http/routes.h"
#include "devserver/http/server.h"
#include "devserver/machines/limits.h"
#include "devserver/machines/sandbox_store.h"

namespace devserver {

void addUsageRoutes(Server& s) {
  s.route(Method::Get, "/v1/usage", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    UsageRecord u;
    s.store().with([&](State& st) {
      const UserSandboxes& mine = st.sandboxes[p->userId];
      u.machines = static_cast<int64_t>(mine.machines.size());
      u.snapshots = u.images = static_cast<int64_t>(mine.snapshots.list().size());
      u.limits = usageLimits(*st.accounts.findUser(p->userId));
    });
    writeJson(res, 200, sv::json::encode(u).value());
  });
}

}  // namespace devserver
