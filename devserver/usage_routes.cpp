// GET /v1/usage: the caller's counts and the limits in force for them.
#include "devserver/auth.h"
#include "devserver/json_body.h"
#include "devserver/limits.h"
#include "devserver/routes.h"
#include "devserver/sandbox_store.h"
#include "devserver/server.h"

namespace devserver {

void addUsageRoutes(Server& s) {
  s.route(Method::Get, "/v1/usage", [&s](const auto& req, auto& res) {
    auto p = authenticate(s, req, res, "machines:read");
    if (!p) return;
    UsageRecord u;
    s.store().with([&](State& st) {
      // Indexing adds an empty entry for a user who has none yet, so their counts read 0.
      const UserSandboxes& mine = st.sandboxes[p->userId];
      u.machines = static_cast<int64_t>(mine.machines.size());
      // Images and snapshots are reported as the same number, the length of one list.
      u.snapshots = u.images = static_cast<int64_t>(mine.snapshots.list().size());
      u.limits = usageLimits(*st.accounts.findUser(p->userId));
    });
    // The record was filled under a single hold of the lock, so its counts and limits belong to
    // one moment; encoding and writing happen after the lock is released.
    writeJson(res, 200, sv::json::encode(u).value());
  });
}

}  // namespace devserver
