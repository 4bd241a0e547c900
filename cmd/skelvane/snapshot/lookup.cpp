/*
 * Finds snapshots by ID or name and maps machine IDs to names for the snapshot views.
 * resolveSnapshot searches a list its caller has already fetched, normally with listSnapshots.
 */
#include "cmd/skelvane/core/lookup.h"

#include <fmt/format.h>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/snapshot/snapshot.h"
#include "internal/quote.h"

namespace skelvane {

sv::Result<skelvaneapi::Snapshot> resolveSnapshot(const std::vector<skelvaneapi::Snapshot>& list,
                                                  const std::string& ref) {
  if (ref.empty()) return usagef("missing snapshot ID or name");
  // The first match in list order wins, and it is returned as a copy that does not depend on the
  // list.
  for (const auto& s : list) {
    if (s.ID == ref || s.Name == ref) return s;
  }
  return sv::Error::make(fmt::format("no snapshot with ID or name {}", sv::quote(ref)));
}

sv::Result<std::vector<skelvaneapi::Snapshot>> listSnapshots(app& a, const sv::Context& ctx) {
  return a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ListSnapshots(ctx); });
}

std::map<std::string, std::string> machineNames(app& a, const sv::Context& ctx) {
  std::map<std::string, std::string> names;
  auto machines = listMachines(a, ctx);
  // Names are only decoration, so a failed lookup gives an empty map instead of an error.
  if (!machines) return names;
  for (const auto& m : *machines) names[m.ID] = m.Name;
  return names;
}

}  // namespace skelvane
