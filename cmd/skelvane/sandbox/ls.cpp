/*
 * Lists sandboxes as a table or as JSON. The --meta labels go to the service with the list call,
 * so both forms show the same selection.
 */
#include <memory>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/sandbox/metadata.h"
#include "cmd/skelvane/sandbox/sandbox.h"

namespace skelvane {

sv::Error cmdList(app& a, const sv::Context& ctx, const std::string&,
                  const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("ls");
  bool json = false;
  // Shared between the flag set, which fills it while noArgs parses, and the list call, which
  // reads its values afterwards.
  auto meta = std::make_shared<metaFlag>();
  fs.boolVar(&json, "json", false, "print JSON");
  fs.var(meta, "meta", "only sandboxes with metadata key=value (repeatable; all must match)");
  if (sv::Error e = noArgs(fs, args)) return e;
  auto machines = a.service.call(
      ctx, [&](skelvaneapi::Client& c) { return c.ListAllMachinesWith(ctx, meta->values); });
  if (!machines) return machines.error();
  if (json) return printJSON(a.out(), *machines);
  writeMachineTable(a.out(), *machines, a.now());
  return {};
}

}  // namespace skelvane
