// admin machines move, admin snapshots move|copy: data between host pools.
#include <fmt/format.h>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/snapshot/snapshot.h"

namespace skelvane {
namespace {

// Resolves ref against the machines of all users, not only the caller's, then sends the resolved
// ID with the request. A failed listing or lookup returns before any move is asked for.
sv::Result<skelvaneapi::MovePoolResult> moveMachine(app& a, const sv::Context& ctx,
                                                    const std::string& ref,
                                                    const skelvaneapi::MovePoolRequest& req) {
  auto listed =
      a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ListAdminMachines(ctx); });
  if (!listed) return listed.error();
  // resolveMachine works on plain machines, so the inner record of each listed entry is copied out
  // first.
  std::vector<skelvaneapi::Machine> machines;
  machines.reserve(listed->size());
  for (const auto& m : *listed) machines.push_back(m.Machine);
  auto m = resolveMachine(machines, ref);
  if (!m) return m.error();
  return a.service.call(ctx,
                        [&](skelvaneapi::Client& c) { return c.MoveMachinePool(ctx, m->ID, req); });
}

sv::Result<skelvaneapi::MovePoolResult> moveSnapshot(app& a, const sv::Context& ctx,
                                                     const std::string& ref, bool copy,
                                                     const skelvaneapi::MovePoolRequest& req) {
  // A ref starting with sn_ is used as it stands, with no lookup, and the service decides whether
  // it exists.
  std::string id = ref;
  // Only the caller's own snapshots can be found by name; anyone's can be moved by ID.
  if (!ref.starts_with("sn_")) {
    auto own = listSnapshots(a, ctx);
    if (!own) return own.error();
    auto s = resolveSnapshot(*own, ref);
    // The error is rebuilt from its message to add the hint, since a name that is missing here may
    // belong to another user.
    if (!s) return sv::Error::make(s.error().message() + " (another user's snapshot: give its ID)");
    id = s->ID;
  }
  // Move and copy share one client call, and the copy flag tells them apart.
  return a.service.call(
      ctx, [&](skelvaneapi::Client& c) { return c.MoveSnapshotPool(ctx, id, copy, req); });
}

}  // namespace

// Checks only the first word, which must be move or copy; flags and the snapshot ID are left to
// cmdAdminMove.
sv::Error cmdAdminSnapshots(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  if (args.empty() || (args.front() != "move" && args.front() != "copy")) {
    return usagef(
        "admin snapshots: usage: skelvane admin snapshots move <snapshot-id> --pool P | copy "
        "<snapshot-id> --pool P [--name N]");
  }
  return cmdAdminMove(a, ctx, "snapshots", args.front(),
                      std::vector<std::string>(args.begin() + 1, args.end()));
}

// Serves both kinds: kind picks the helper and the wording, word picks move or copy. The two also
// form the flag set's name, such as "admin snapshots copy".
sv::Error cmdAdminMove(app& a, const sv::Context& ctx, const std::string& kind,
                       const std::string& word, const std::vector<std::string>& args) {
  const bool machine = kind == "machines";
  const bool copy = word == "copy";
  sv::FlagSet& fs = a.newFlagSet("admin " + kind + " " + word);
  skelvaneapi::MovePoolRequest req;
  fs.stringVar(&req.Pool, "pool", "", "target pool (\"default\" for the default pool)");
  // Declared only for a copy, because a move creates no new snapshot to name.
  if (copy) fs.stringVar(&req.Name, "name", "", "the copy's name (default <name>-<pool>)");
  auto ref = oneArg(fs, args, machine ? "machine ID" : "snapshot ID");
  if (!ref) return ref.error();
  // Checked after parsing but before any lookup, so a missing pool costs no service call.
  if (req.Pool.empty()) return usagef("admin {} {}: --pool is required", kind, word);

  // Both helpers return the same result type, so the report below is shared.
  auto r = machine ? moveMachine(a, ctx, *ref, req) : moveSnapshot(a, ctx, *ref, copy, req);
  if (!r) return r.error();
  // The comma belongs to the lead, so a copy reads "Copied to sn_9, pool gpu: 3 of 8 chunks
  // copied" and a move reads "Moved pool gpu: 3 of 8 chunks copied", each followed by the size
  // copied.
  const std::string lead = copy ? "Copied to " + r->ID + "," : "Moved";
  printSafe(a.out(), "{} pool {}: {} of {} chunks copied ({}).\n", lead, r->Pool, r->CopiedChunks,
            r->Chunks, formatBytes(r->CopiedBytes));
  return {};
}

}  // namespace skelvane
