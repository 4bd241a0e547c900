/*
 * Lists snapshots as a table or as JSON. The JSON is printed as soon as the snapshots arrive; the
 * table may first need a second call, through machineNames, to turn source machine IDs into the
 * names of its FROM column. If that call fails the table is still printed, with the column blank.
 */
#include <fmt/format.h>

#include <cstdint>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/snapshot/snapshot.h"

namespace skelvane {
namespace {

using skelvaneapi::Snapshot;

constexpr const char* kListHelp =
    "DISK SIZE is the full size of the saved disks (root plus /data), as a sandbox\n"
    "started from the snapshot sees them. The storage a snapshot uses is usually\n"
    "smaller: data is stored compressed and shared with your other sandboxes and\n"
    "snapshots (\"skelvane usage\" shows your storage).";

}  // namespace

std::string snapshotStatus(std::string_view status) {
  // A snapshot without a status counts as ready; a status not named here gets the general state
  // label.
  if (status.empty() || status == "ready") return "Ready";
  if (status == "failed") return "Failed";
  if (status == "pending") return "Saving";
  return stateLabel(status);
}

void writeSnapshotTable(std::ostream& out, const std::vector<Snapshot>& snapshots,
                        const std::map<std::string, std::string>& names, const sv::Time& now) {
  tableWriter tw(out);
  tw.write("NAME\tSTATUS\tTEMPLATE\tDISK SIZE\tFROM\tCREATED\n");
  for (const Snapshot& s : snapshots) {
    auto from = names.find(s.SourceMachineID);
    // Sizes come from the service; absurd ones must not overflow the sum.
    int64_t size = 0;
    // The builtin leaves a wrapped value in size on overflow, so it is replaced by the nearest
    // limit. A sum can overflow only when both parts have the same sign, so the sign of the root
    // size tells the direction: INT64_MAX + 1 becomes INT64_MAX.
    if (__builtin_add_overflow(s.RootSizeBytes, s.DataSizeBytes, &size)) {
      size = s.RootSizeBytes > 0 ? INT64_MAX : INT64_MIN;
    }
    tw.row("{}\t{}\t{}\t{}\t{}\t{}\n", s.Name, snapshotStatus(s.Status), s.Template.ID, gb(size),
           from == names.end() ? "" : from->second, shortTime(s.CreatedAt, now));
  }
  tw.flush();
}

sv::Error snapshotList(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("snapshot ls");
  fs.setUsage([&fs] {
    fs.output() << fmt::format("Usage of {}:\n{}\n\n", fs.name(), kListHelp);
    fs.printDefaults();
  });
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  auto snaps = listSnapshots(a, ctx);
  if (!snaps) return snaps.error();
  if (json) return printJSON(a.out(), *snaps);

  std::map<std::string, std::string> names;
  // The machines are fetched only if some snapshot names a source, and at most once, since one
  // call brings the whole map.
  for (const Snapshot& s : *snaps) {
    if (!s.SourceMachineID.empty()) {
      names = machineNames(a, ctx);
      break;
    }
  }
  writeSnapshotTable(a.out(), *snaps, names, a.now());
  return {};
}

}  // namespace skelvane
