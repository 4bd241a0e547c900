// GET /v1/usage: the caller's counts and the limits in force for them.
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/handlers.h"
#include "devserver/machines/limits.h"
#include "devserver/machines/sandbox_store.h"

namespace devserver {

Reply getUsage(Call& c) {
  UsageRecord u;
  c.with([&](State& st) {
    const UserSandboxes& mine = st.sandboxesOf(c.caller().userId);
    u.machines = static_cast<int64_t>(mine.machines.size());
    u.snapshots = u.images = static_cast<int64_t>(mine.snapshots.list().size());
    u.limits = usageLimits(*st.accounts.findUser(c.caller().userId));
  });
  return jsonReply(200, sv::json::encode(u).value());
}

}  // namespace devserver
