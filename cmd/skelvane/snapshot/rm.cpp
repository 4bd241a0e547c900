/*
 * Deletes one snapshot given by ID or name. The reference is looked up in the full listing first,
 * because the delete call takes an ID. No delete is sent until the listing, the lookup and the key
 * have all succeeded.
 */
#include <fmt/format.h>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/snapshot/snapshot.h"

namespace skelvane {

using skelvaneapi::Client;

sv::Error snapshotRemove(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("snapshot rm");
  auto ref = oneArg(fs, args, "snapshot ID or name");
  if (!ref) return ref.error();
  auto snaps = listSnapshots(a, ctx);
  if (!snaps) return snaps.error();
  auto snap = resolveSnapshot(*snaps, *ref);
  if (!snap) return snap.error();
  // Made outside the lambda, so a repeated call sends the same key.
  const auto key = skelvaneapi::NewIdempotencyKey();
  if (!key) return key.error();
  if (sv::Error e =
          a.service.call(ctx, [&](Client& c) { return c.DeleteSnapshot(ctx, *key, snap->ID); })) {
    return e;
  }
  printSafe(a.err(), "Snapshot {} deleted. Sandboxes created from it are not affected.\n",
            snap->Name);
  return {};
}

}  // namespace skelvane
