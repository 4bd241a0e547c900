#include "cmd/skelvane/exec/exec.h"
#include "cmd/skelvane/snapshot/snapshot.h"

namespace skelvane {

sv::Error snapshotFiles(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  auto in = parseFileArgs(a, "snapshot files", args);
  if (!in) return in.error();
  auto list = listSnapshots(a, ctx);
  if (!list) return list.error();
  auto snap = resolveSnapshot(*list, in->ref);
  if (!snap) return snap.error();
  // Any status is asked: a snapshot still uploading may already be readable.
  auto f = a.service.call(
      ctx, [&](skelvaneapi::Client& c) { return c.SnapshotFiles(ctx, snap->ID, in->path); });
  if (!f) return f.error();
  return printFiles(a, *f, in->json);
}

}  // namespace skelvane
