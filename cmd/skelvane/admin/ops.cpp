// admin ops: every user's operations, the stuck ones marked.
#include <fmt/format.h>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/core/mutate.h"

namespace skelvane {

// Parses the flags straight into the query, sends it through a.service.call and prints the answer
// as JSON or as a table. A flag or call error returns before either output begins. While the rows
// are written it notes whether one was stuck, and that decides whether an explanation follows the
// table.
sv::Error cmdAdminOps(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("admin ops");
  skelvaneapi::AdminOperationsQuery q;
  bool json = false;
  // The defaults the help names are the service's: nothing unset is sent, nothing is checked.
  fs.stringVar(&q.State, "state", "",
               "queued, running, succeeded, failed, active or stuck (default: all)");
  fs.intVar(&q.Limit, "limit", 0, "how many, 1-500 (default 100)");
  fs.intVar(&q.StuckMinutes, "stuck-minutes", 0,
            "queued or running longer than this is stuck (default 15)");
  fs.boolVar(&json, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  auto list =
      a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ListAdminOperations(ctx, q); });
  if (!list) return list.error();
  if (json) return printJSON(a.out(), *list);

  bool anyStuck = false;
  tableWriter tw(a.out());
  tw.write("ID\tTYPE\tSTATE\tMACHINE\tOWNER\tCREATED\tUPDATED\tERROR\n");
  for (const skelvaneapi::AdminOperation& o : list->Operations) {
    const skelvaneapi::Operation& op = o.Operation;
    anyStuck = anyStuck || o.Stuck;
    // The state and the stuck mark share one cell, so nine values fill the eight columns of the
    // header.
    tw.row("{}\t{}\t{}{}\t{}\t{}\t{}\t{}\t{}\n", op.ID, op.Type, opStatus(op),
           o.Stuck ? " STUCK" : "", o.MachineName.empty() ? op.MachineID : o.MachineName,
           o.OwnerLogin, localMinute(op.CreatedAt), localMinute(op.UpdatedAt),
           op.Error ? op.Error->Code + ": " + op.Error->Message : "");
  }
  tw.flush();
  if (anyStuck) {
    // The threshold is read from the answer because q.StuckMinutes is still 0 when the flag was
    // not given.
    a.err() << fmt::format("STUCK: queued or running for more than {} minutes.\n",
                           list->StuckMinutes);
  }
  return {};
}

}  // namespace skelvane
