/*
 * Shows the user's sandbox and snapshot counts, storage and limits. cmdUsage fetches the figures
 * once and prints them as JSON or hands them to writeUsage, which fills a table and then adds a
 * storage note if there is one.
 */
#include <fmt/format.h>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/sandbox/sandbox.h"

namespace skelvane {

sv::Error cmdUsage(app& a, const sv::Context& ctx, const std::string&,
                   const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("usage");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  auto u = a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.Usage(ctx); });
  if (!u) return u.error();
  if (json) return printJSON(a.out(), *u);
  return writeUsage(a.out(), *u, a.now());
}

sv::Error writeUsage(std::ostream& out, const skelvaneapi::Usage& u, const sv::Time& now) {
  const skelvaneapi::UsageLimits& lim = u.Limits;
  tableWriter tw(out);
  auto line = [&tw](std::string_view label, const std::string& value) {
    tw.row("{}:\t{}\n", label, value);
  };
  line("Sandboxes", fmt::format("{} / {}", u.Machines, lim.MaxMachines));
  if (lim.MachineSpec) line("Sandbox size", sizeText(*lim.MachineSpec));
  line("Snapshots", fmt::format("{} / {}", u.Snapshots, lim.MaxSnapshots));
  std::string note;
  // Storage is computed apart from the counts; without a time there is no figure to show and no
  // note to give.
  if (u.ComputedAt) {
    std::string amount = gb(u.StoredBytes);
    // A limit of 0 shows the amount alone, without " / ".
    if (lim.MaxStoredGiB > 0) amount += " / " + gbOfGiB(lim.MaxStoredGiB);
    line("Storage",
         fmt::format("{} (as of {}; updated hourly)", amount, shortTime(*u.ComputedAt, now)));
    note = storageNote(u.StoredBytes, lim.MaxStoredGiB);
  } else {
    line("Storage", "not computed yet (updated hourly)");
  }
  tw.flush();
  // Written straight to the stream, so it must follow the flush to stand below the table.
  if (!note.empty()) out << note << '\n';
  // A stream stays failed after a bad write, so this one check covers the table as well as the
  // note.
  if (!out) return sv::Error::make("writing the usage view failed");
  return {};
}

}  // namespace skelvane
