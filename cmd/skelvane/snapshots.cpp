#include "cmd/skelvane/snapshots.h"

#include <fmt/format.h>

#include "cmd/skelvane/app.h"
#include "cmd/skelvane/cli_errors.h"
#include "cmd/skelvane/fetch.h"
#include "internal/numfmt.h"
#include "internal/quote.h"

namespace skelvane {

std::string formatBytes(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  // The unit is fixed by the integer quotient, so 1,048,575 bytes stay KiB ("1024.0 KiB").
  int64_t div = 1024;
  int exp = 0;
  for (int64_t q = bytes / 1024; q >= 1024; q /= 1024) {
    div *= 1024;
    ++exp;
  }
  return sv::formatFixed(static_cast<double>(bytes) / static_cast<double>(div), 1) + " " +
         "KMGTPE"[exp] + "iB";
}

sv::Result<skelvaneapi::Snapshot> resolveSnapshot(const std::vector<skelvaneapi::Snapshot>& list,
                                                  const std::string& ref) {
  if (ref.empty()) return usagef("missing snapshot ID or name");
  for (const auto& s : list) {
    if (s.ID == ref || s.Name == ref) return s;
  }
  return sv::Error::make(fmt::format("no snapshot with ID or name {}", sv::quote(ref)));
}

sv::Result<std::vector<skelvaneapi::Snapshot>> app::listSnapshots(const sv::Context& ctx) {
  return fetch(*this, ctx, [&](skelvaneapi::Client& c) { return c.ListSnapshots(ctx); });
}

std::map<std::string, std::string> app::machineNames(const sv::Context& ctx) {
  std::map<std::string, std::string> names;
  auto machines = listMachines(ctx);
  if (!machines) return names;
  for (const auto& m : *machines) names[m.ID] = m.Name;
  return names;
}

}  // namespace skelvane
