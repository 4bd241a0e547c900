// admin storage: where snapshots are kept, garbage collection, usage and the jobs' last runs.
#include <fmt/format.h>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "pkg/skelvaneapi/admin_storage.h"

namespace skelvane {

// Fetches one storage report and prints it whole as JSON or as lines of a label, a tab and a text.
// Absent parts are treated in two ways: storage and usage say so on their line, while bucket
// chunks and client statistics drop theirs. A flag or call error returns before either output
// begins.
sv::Error cmdAdminStorage(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("admin storage");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON (includes each job's counters)");
  if (sv::Error e = noArgs(fs, args)) return e;
  auto s = a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.AdminStorage(ctx); });
  if (!s) return s.error();
  // The counters and the per-pool records are too varied for lines; JSON shows them.
  if (json) return printJSON(a.out(), *s);

  tableWriter tw(a.out());
  if (s->Configured) {
    tw.row("Object storage\ts3://{}/{} at {}\n", s->Bucket, s->Prefix, s->Endpoint);
  } else {
    tw.write("Object storage\tnot configured\n");
  }
  // The dry-run note extends the same line: "every 6h, grace 24h, dry run (deletes nothing)".
  tw.row("GC\tevery {}h, grace {}h{}\n", s->GC.IntervalHours, s->GC.GraceHours,
         s->GC.DryRun ? ", dry run (deletes nothing)" : "");
  const skelvaneapi::UsageTotals& u = s->Usage;
  if (u.ComputedAt) {
    tw.row("Usage\t{} users: {} logical, {} stored, {} exclusive (computed {})\n", u.Users,
           formatBytes(u.LogicalBytes), formatBytes(u.StoredBytes), formatBytes(u.ExclusiveBytes),
           localMinute(*u.ComputedAt));
  } else {
    tw.write("Usage\tnot computed yet\n");
  }
  // This tests presence, not size, and stands outside the ComputedAt branch, so the line can
  // appear even when usage is not computed yet.
  if (u.BucketChunkBytes) tw.row("Bucket chunks\t{}\n", formatBytes(*u.BucketChunkBytes));
  for (const skelvaneapi::JobRun& j : s->Jobs) {
    // An empty Error is what marks a run as ok.
    tw.row("Last {} run\t{}, took {}, {}\n", j.Job, localMinute(j.StartedAt),
           durationText(roundedSecondsBetween(j.FinishedAt, j.StartedAt)),
           j.Error.empty() ? "ok" : "error: " + j.Error);
  }
  if (s->Client) {
    const skelvaneapi::ObjectClientStats& c = *s->Client;
    tw.row(
        "S3 client\t{} requests, {} retries, {} failures, {} timeouts; {} up, {} down since "
        "start\n",
        c.Requests, c.Retries, c.Failures, c.Timeouts, formatBytes(c.BytesUp),
        formatBytes(c.BytesDown));
  }
  tw.flush();
  return {};
}

}  // namespace skelvane
