/*
 * Runs the snapshot, resize and usage commands against the service and prints their results. Each
 * handler has its flags and arguments read before the first request, finds the sandbox or snapshot
 * where one is named, then sends the change or query. Requests that change something carry an
 * idempotency key made outside the lambda, so a repeated call would send the same one. Results go
 * to a.out() as a table or JSON, notes to a.err(). Pending saves pass through waitSnapshot, and
 * both save and ls print through writeSnapshotTable.
 */
#include "cmd/skelvane/snapshots.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <utility>

#include "cmd/skelvane/admin_help.h"
#include "cmd/skelvane/app.h"
#include "cmd/skelvane/cli_errors.h"
#include "cmd/skelvane/display.h"
#include "cmd/skelvane/fetch.h"
#include "cmd/skelvane/flagsets.h"
#include "cmd/skelvane/json_output.h"
#include "cmd/skelvane/machines.h"
#include "internal/numfmt.h"
#include "internal/quote.h"
#include "internal/tabwriter.h"

namespace skelvane {
namespace {

using skelvaneapi::Client;
using skelvaneapi::Snapshot;

constexpr auto kSnapshotPoll = std::chrono::seconds(2);

constexpr const char* kListHelp =
    "DISK SIZE is the full size of the saved disks (root plus /data), as a sandbox\n"
    "started from the snapshot sees them. The storage a snapshot uses is usually\n"
    "smaller: data is stored compressed and shared with your other sandboxes and\n"
    "snapshots (\"skelvane usage\" shows your storage).";

// Follows a snapshot that is still uploading until it is ready or has failed.
sv::Result<Snapshot> waitSnapshot(app& a, const sv::Context& ctx, Snapshot s) {
  a.err() << fmt::format(
      "Saving {} from the running sandbox (its filesystems were frozen briefly); uploading...\n",
      s.Name);
  // Each round waits first, then replaces s with the newest answer, so a failure's name and reason
  // come from the last poll. A failed wait or request ends the loop with that error.
  while (s.Status == "pending") {
    if (sv::Error e = a.wait(ctx, kSnapshotPoll)) return e;
    auto next = fetch(a, ctx, [&](Client& c) { return c.GetSnapshot(ctx, s.ID); });
    if (!next) return next.error();
    s = std::move(*next);
  }
  if (s.Status == "failed") {
    return sv::Error::make(fmt::format("snapshot {} failed: {}", s.Name, s.Error));
  }
  return s;
}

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
  // Checked after oneArg, which is where the flags get their values; before it req.Name would
  // still be its empty default.
  if (req.Name.empty()) return usagef("snapshot save: --name is required");
  auto m = a.resolve(ctx, *ref);
  if (!m) return m.error();

  const auto key = skelvaneapi::NewIdempotencyKey();
  if (!key) return key.error();
  auto snap = fetch(a, ctx, [&](Client& c) { return c.CreateSnapshot(ctx, *key, m->ID, req); });
  if (!snap) return snap.error();
  if (snap->Status == "pending" && !noWait) {
    snap = waitSnapshot(a, ctx, std::move(*snap));
    if (!snap) return snap.error();
  }
  if (json) return printJSON(a.out(), *snap);

  // The resolved sandbox gives the one name FROM can need, which spares a listing of all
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

sv::Error snapshotList(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("snapshot ls");
  fs.setUsage([&fs] {
    fs.output() << fmt::format("Usage of {}:\n{}\n\n", fs.name(), kListHelp);
    fs.printDefaults();
  });
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  auto snaps = a.listSnapshots(ctx);
  if (!snaps) return snaps.error();
  if (json) return printJSON(a.out(), *snaps);

  // One listing names all sandboxes, so the first snapshot with a source settles that it is
  // needed. When none has a source, the request is skipped and FROM stays blank.
  std::map<std::string, std::string> names;
  for (const Snapshot& s : *snaps) {
    if (!s.SourceMachineID.empty()) {
      names = a.machineNames(ctx);
      break;
    }
  }
  writeSnapshotTable(a.out(), *snaps, names, a.now());
  return {};
}

sv::Error snapshotRemove(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("snapshot rm");
  auto ref = oneArg(fs, args, "snapshot ID or name");
  if (!ref) return ref.error();
  auto snaps = a.listSnapshots(ctx);
  if (!snaps) return snaps.error();
  auto snap = resolveSnapshot(*snaps, *ref);
  if (!snap) return snap.error();
  const auto key = skelvaneapi::NewIdempotencyKey();
  if (!key) return key.error();
  if (sv::Error e = a.call(ctx, [&](Client& c) { return c.DeleteSnapshot(ctx, *key, snap->ID); })) {
    return e;
  }
  a.err() << fmt::format("Snapshot {} deleted. Sandboxes created from it are not affected.\n",
                         snap->Name);
  return {};
}

sv::Error snapshotCommand(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  if (args.empty()) return usagef("snapshot: missing subcommand (save, ls, files, rm)");
  const std::string& sub = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (sub == "save") return snapshotSave(a, ctx, rest);
  if (sub == "ls" || sub == "list") return snapshotList(a, ctx, rest);
  if (sub == "rm" || sub == "delete") return snapshotRemove(a, ctx, rest);
  return usagef("snapshot: unknown subcommand {}", sv::quote(sub));
}

// The sandbox is read before the update because the closing note depends on comparing old and new
// sizes. If it had 20 and 50 GiB and the answer still shows 20 and 50, the user is told that
// nothing changed.
sv::Error resize(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("resize");
  skelvaneapi::UpdateMachineRequest req;
  fs.intVar(&req.RootDiskGiB, "root-gib", 0, "new root disk size in GiB");
  fs.intVar(&req.DiskGiB, "disk-gib", 0, "new /data disk size in GiB");
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  // Zero is the flags' default and so means not given; one size is enough, and the other is sent
  // as zero.
  if (req.RootDiskGiB == 0 && req.DiskGiB == 0) {
    return usagef("resize: give --root-gib and/or --disk-gib");
  }
  auto before = a.resolve(ctx, *ref);
  if (!before) return before.error();
  const auto key = skelvaneapi::NewIdempotencyKey();
  if (!key) return key.error();
  auto after =
      fetch(a, ctx, [&](Client& c) { return c.UpdateMachine(ctx, *key, before->ID, req); });
  if (!after) return after.error();
  writeMachineTable(a.out(), {*after}, a.now());
  if (after->Spec.RootDiskGiB == before->Spec.RootDiskGiB &&
      after->Spec.DiskGiB == before->Spec.DiskGiB) {
    a.err() << "Nothing changed: the sandbox already has these disk sizes.\n";
  } else {
    a.err() << "Disks grow at the sandbox's next start.\n";
  }
  return {};
}

}  // namespace

// Divides down to find the unit. 1,536 gives a quotient of 1, so the loop is skipped and the
// result is "1.5 KiB"; 5,242,880 starts at 5,120, takes one step to 5 and gives "5.0 MiB".
// Negative counts take the first return and come out as plain bytes.
std::string formatBytes(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  // The unit is fixed by the integer quotient, so 1,048,575 bytes stay KiB ("1024.0 KiB").
  int64_t div = 1024;
  int exp = 0;
  // Even INT64_MAX stops after five steps, with exp at 5 (E) and div at 2^60, so neither the
  // letter index nor the product runs over.
  for (int64_t q = bytes / 1024; q >= 1024; q /= 1024) {
    div *= 1024;
    ++exp;
  }
  return sv::formatFixed(static_cast<double>(bytes) / static_cast<double>(div), 1) + " " +
         "KMGTPE"[exp] + "iB";
}

// One pass tests ID and name together, so list order decides: an earlier snapshot named like a
// later one's ID is the one returned. An empty ref is refused first, as it would match any
// snapshot with an empty name.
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

// Names are an extra for the table, so a failed listing gives an empty map instead of an error and
// FROM is left blank.
std::map<std::string, std::string> app::machineNames(const sv::Context& ctx) {
  std::map<std::string, std::string> names;
  auto machines = listMachines(ctx);
  if (!machines) return names;
  for (const auto& m : *machines) names[m.ID] = m.Name;
  return names;
}

// An empty status counts as ready; a word not known here goes to stateLabel instead of being
// refused.
std::string snapshotStatus(std::string_view status) {
  if (status.empty() || status == "ready") return "Ready";
  if (status == "failed") return "Failed";
  if (status == "pending") return "Saving";
  return stateLabel(status);
}

void writeSnapshotTable(std::ostream& out, const std::vector<Snapshot>& snapshots,
                        const std::map<std::string, std::string>& names, const sv::Time& now) {
  sv::TabWriter tw(out);
  tw.write("NAME\tSTATUS\tTEMPLATE\tDISK SIZE\tFROM\tCREATED\n");
  for (const Snapshot& s : snapshots) {
    // A source missing from names, as when the map is empty, prints as an empty cell, which keeps
    // the columns in step.
    auto from = names.find(s.SourceMachineID);
    // Sizes come from the service; absurd ones must not overflow the sum.
    int64_t size = 0;
    if (__builtin_add_overflow(s.RootSizeBytes, s.DataSizeBytes, &size)) {
      // A signed sum overflows only when both parts have the same sign, so the root size alone
      // tells the direction: INT64_MAX plus 1 is held at INT64_MAX, INT64_MIN plus -1 at
      // INT64_MIN.
      size = s.RootSizeBytes > 0 ? INT64_MAX : INT64_MIN;
    }
    tw.write(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", s.Name, snapshotStatus(s.Status),
                         s.Template.ID, gb(size), from == names.end() ? "" : from->second,
                         shortTime(s.CreatedAt, now)));
  }
  tw.flush();
}

sv::Error cmdSnapshot(app& a, const sv::Context& ctx, const std::string& word,
                      const std::vector<std::string>& args) {
  if (word == "image" || word == "images") {
    a.err() << fmt::format("skelvane {} is deprecated; use skelvane snapshot.\n", word);
  }
  return snapshotCommand(a, ctx, args);
}

// resize stays free of help text; its result passes through withHelp together with the admin help.
sv::Error cmdResize(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  return withHelp(resize(a, ctx, args), adminHelp());
}

sv::Error cmdUsage(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("usage");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  auto u = fetch(a, ctx, [&](Client& c) { return c.Usage(ctx); });
  if (!u) return u.error();
  if (json) return printJSON(a.out(), *u);
  return writeUsage(a.out(), *u, a.now());
}

sv::Error writeUsage(std::ostream& out, const skelvaneapi::Usage& u, const sv::Time& now) {
  const skelvaneapi::UsageLimits& lim = u.Limits;
  sv::TabWriter tw(out);
  auto line = [&tw](std::string_view label, const std::string& value) {
    tw.write(fmt::format("{}:\t{}\n", label, value));
  };
  line("Sandboxes", fmt::format("{} / {}", u.Machines, lim.MaxMachines));
  if (lim.MachineSpec) line("Sandbox size", sizeText(*lim.MachineSpec));
  line("Snapshots", fmt::format("{} / {}", u.Snapshots, lim.MaxSnapshots));
  // Held back until after the flush, so the warning follows the table as a plain line rather than
  // landing among its rows.
  std::string note;
  if (u.ComputedAt) {
    std::string amount = gb(u.StoredBytes);
    // With a limit of zero or less the amount stands alone, without the slash part.
    if (lim.MaxStoredGiB > 0) amount += " / " + gbOfGiB(lim.MaxStoredGiB);
    line("Storage",
         fmt::format("{} (as of {}; updated hourly)", amount, shortTime(*u.ComputedAt, now)));
    note = storageNote(u.StoredBytes, lim.MaxStoredGiB);
  } else {
    line("Storage", "not computed yet (updated hourly)");
  }
  tw.flush();
  if (!note.empty()) out << note << '\n';
  // Stream errors stick, so this one test covers the table as well as the note.
  if (!out) return sv::Error::make("writing the usage view failed");
  return {};
}

}  // namespace skelvane
