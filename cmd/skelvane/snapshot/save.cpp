/*
 * Creates a snapshot of one sandbox and, unless told not to wait, polls the service until its
 * upload is over. snapshotSave reads the flags, finds the sandbox, sends the request under a
 * single idempotency key and hands a pending result to waitSnapshot. The snapshot itself goes to
 * a.out() as JSON or a table, while progress and notes go to a.err(), so JSON output can be piped.
 */
#include <fmt/format.h>

#include <chrono>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/snapshot/snapshot.h"

namespace skelvane {
namespace {

using skelvaneapi::Client;
using skelvaneapi::Snapshot;

constexpr auto kSnapshotPoll = std::chrono::seconds(2);

// Follows a snapshot that is still uploading until it is ready or has failed.
sv::Result<Snapshot> waitSnapshot(app& a, const sv::Context& ctx, Snapshot s) {
  printSafe(
      a.err(),
      "Saving {} from the running sandbox (its filesystems were frozen briefly); uploading...\n",
      s.Name);
  while (s.Status == "pending") {
    // Waiting comes before the request, since the status in hand is fresh from the service. An
    // error from the wait ends the loop at once.
    if (sv::Error e = a.wait(ctx, kSnapshotPoll)) return e;
    auto next = a.service.call(ctx, [&](Client& c) { return c.GetSnapshot(ctx, s.ID); });
    if (!next) return next.error();
    s = std::move(*next);
  }
  // The loop ends on anything but pending, and failed alone becomes an error; an empty or unknown
  // status is returned like ready.
  if (s.Status == "failed") {
    return sv::Error::make(fmt::format("snapshot {} failed: {}", s.Name, s.Error));
  }
  return s;
}

}  // namespace

sv::Error snapshotSave(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("snapshot save");
  skelvaneapi::CreateSnapshotRequest req;
  bool noWait = false, json = false;
  fs.stringVar(&req.Name, "name", "", "snapshot name (required)");
  fs.stringVar(&req.Description, "description", "", "description");
  fs.boolVar(&req.RootOnly, "root-only", false, "leave out /data (home and the workspace)");
  fs.boolVar(&noWait, "no-wait", false,
             "return while a running sandbox's snapshot is still uploading (status pending)");
  fs.boolVar(&json, "json", false, "print JSON");
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  if (req.Name.empty()) return usagef("snapshot save: --name is required");
  auto m = resolve(a, ctx, *ref);
  if (!m) return m.error();

  const auto key = skelvaneapi::NewIdempotencyKey();
  if (!key) return key.error();
  auto snap =
      a.service.call(ctx, [&](Client& c) { return c.CreateSnapshot(ctx, *key, m->ID, req); });
  if (!snap) return snap.error();
  if (snap->Status == "pending" && !noWait) {
    snap = waitSnapshot(a, ctx, std::move(*snap));
    if (!snap) return snap.error();
  }
  if (json) return printJSON(a.out(), *snap);

  // The sandbox is already resolved, so a one-entry map serves for FROM without listing all
  // sandboxes.
  writeSnapshotTable(a.out(), {*snap}, {{m->ID, m->Name}}, a.now());
  if (snap->DataSizeBytes <= 0) {
    a.err() << "/data (home and the workspace) is not included. Credentials stored outside /data "
               "are included.\n";
  } else {
    a.err() << "A snapshot includes the sandbox's software and files, including the credentials "
               "under HOME\n(gh, Claude, Codex, git, SSH). Running processes are not included.\n";
  }
  return {};
}

}  // namespace skelvane
