/*
 * Lists the public ports of one sandbox, or of all of them, as JSON or as a table that shows
 * sandbox names where they are known.
 */
#include <fmt/format.h>

#include <map>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/port/port.h"
#include "cmd/skelvane/snapshot/snapshot.h"

namespace skelvane {

sv::Error portList(app& a, const sv::Context& ctx, const std::vector<std::string>& args,
                   bool json) {
  std::map<std::string, std::string> names;
  sv::Result<skelvaneapi::PublicPortList> list = skelvaneapi::PublicPortList{};
  // Only the first argument is read; cmdPort has already refused more than one.
  if (!args.empty()) {
    auto m = resolve(a, ctx, args.front());
    if (!m) return m.error();
    names[m->ID] = m->Name;
    list =
        a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ListPublicPorts(ctx, m->ID); });
  } else {
    list = a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ListAllPublicPorts(ctx); });
    // Names only for people, and only when there is something to name.
    if (list && !json && !list->Ports.empty()) names = machineNames(a, ctx);
  }
  if (!list) return list.error();
  if (json) return printJSON(a.out(), *list);
  // Written to the error stream, and the table still follows, possibly with its header alone.
  if (!list->Enabled) a.err() << "Public ports are not configured on this server.\n";
  tableWriter tw(a.out());
  tw.write("SANDBOX\tPORT\tURL\tNAME\n");
  for (const auto& p : list->Ports) {
    // A sandbox missing from names is shown by its ID, so its port still gets a row.
    auto name = names.find(p.MachineID);
    tw.row("{}\t{}\t{}\t{}\n", name == names.end() ? p.MachineID : name->second, p.Port, p.URL,
           p.Name);
  }
  tw.flush();
  return {};
}

}  // namespace skelvane
