// admin hosts: which hosts take new sandboxes, their health, capacity and load.
#include <fmt/format.h>

#include <algorithm>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "internal/numfmt.h"
#include "internal/quote.h"

namespace skelvane {
namespace {

using Args = std::vector<std::string>;

// Units for bytesOf, unsigned so that its multiplication is done in unsigned arithmetic.
constexpr uint64_t kMiBytes = uint64_t{1} << 20;
constexpr uint64_t kGiBytes = uint64_t{1} << 30;

// A count of units as bytes; a count too large for that wraps rather than overflows.
int64_t bytesOf(int64_t count, uint64_t unit) {
  return static_cast<int64_t>(static_cast<uint64_t>(count) * unit);
}

// Takes a value already scaled to 100, so 25.0 gives "25%"; callers holding a fraction multiply
// first.
std::string percent(double x) {
  return sv::formatFixed(x, 0) + "%";
}

std::string capacity(int64_t reserved, const std::optional<int64_t>& allocatable,
                     std::string (*text)(int64_t)) {
  std::string out = text(reserved);
  if (allocatable) {
    out += '/';
    out += text(*allocatable);
  }
  return out;
}

// capacity takes its formatter as a plain function pointer on int64_t; this is the one for bare
// counts, and mebibytes the one for memory.
std::string decimal(int64_t n) {
  return std::to_string(n);
}

std::string mebibytes(int64_t mib) {
  return formatBytes(bytesOf(mib, kMiBytes));
}

}  // namespace

// The first matching reason wins, so the order matters: a host that is both disabled in
// server.json and stale shows only the former. The scheduling switch is not considered here, since
// it has its own column in the listing.
std::string hostStatus(const skelvaneapi::AdminHost& h) {
  if (!h.Configured && !h.Enrolled) return "not in server.json";
  if (h.ConfigDisabled) return "disabled in server.json";
  if (!h.Report) return "no report";
  if (h.Stale) return "stale";
  if (!h.PoolMismatch.empty()) return "pool mismatch";
  if (h.Enrolled) return "ok (enrolled)";
  return "ok";
}

std::string hostDiskColumn(const std::optional<skelvaneapi::HostReport>& r) {
  // Free space of zero is unknown only when the total is missing too; with a total of 400 and
  // nothing free, the cell still shows the sizes and 0%.
  if (!r || (r->DataFreeGiB <= 0 && r->DataTotalGiB <= 0)) return "-";
  const std::string free = formatBytes(bytesOf(r->DataFreeGiB, kGiBytes));
  // Returning here also keeps the division below from having a zero or negative divisor.
  if (r->DataTotalGiB <= 0) return free;
  return fmt::format(
      "{}/{} ({})", free, formatBytes(bytesOf(r->DataTotalGiB, kGiBytes)),
      percent(100 * static_cast<double>(r->DataFreeGiB) / static_cast<double>(r->DataTotalGiB)));
}

// Each cell starts as "-" and is filled on its own, so a report lacking one measurement still
// shows the others.
hostLoadCells hostLoadColumns(const std::optional<skelvaneapi::HostReport>& r) {
  if (!r || !r->Load) return {"-", "-", "-"};
  const skelvaneapi::HostLoadReport& l = *r->Load;
  hostLoadCells cells{"-", "-", "-"};
  // CPUBusy is a fraction, so 0.37 becomes "37%".
  if (l.CPUBusy) cells.cpu = percent(*l.CPUBusy * 100);
  // Guards the division: a total of zero leaves the cell at "-". With 8 GiB available of 32 GiB
  // the cell reads "25%".
  if (l.MemTotalBytes != 0) {
    cells.memAvail = percent(static_cast<double>(l.MemAvailableBytes) * 100 /
                             static_cast<double>(l.MemTotalBytes));
  }
  // Both figures are needed, as the cell is a pair: 2.5 for memory and 10 for CPU give "2.5/10.0".
  if (l.PSIMemorySome60 && l.PSICPUSome60) {
    cells.psi = sv::formatFixed(*l.PSIMemorySome60, 1) + "/" + sv::formatFixed(*l.PSICPUSome60, 1);
  }
  return cells;
}

sv::Error cmdAdminHosts(app& a, const sv::Context& ctx, const Args& args) {
  if (args.empty()) return usagef("admin hosts: missing subcommand (ls, enable, disable, drain)");
  const std::string& word = args.front();
  const Args rest(args.begin() + 1, args.end());
  if (word == "ls" || word == "list") return cmdHostList(a, ctx, rest);
  if (word == "enable" || word == "disable") return cmdHostSetEnabled(a, ctx, word, rest);
  if (word == "drain") return cmdHostDrain(a, ctx, rest);
  return usagef("admin hosts: unknown subcommand {}", sv::quote(word));
}

sv::Error cmdHostList(app& a, const sv::Context& ctx, const Args& args) {
  sv::FlagSet& fs = a.newFlagSet("admin hosts ls");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  auto hosts = a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ListHosts(ctx); });
  if (!hosts) return hosts.error();
  if (json) return printJSON(a.out(), skelvaneapi::AdminHostList{std::move(*hosts)});

  // The POOL column appears only if at least one host names a pool. Header and rows both test this
  // flag, which keeps their columns lined up.
  const bool pools =
      std::ranges::any_of(*hosts, [](const skelvaneapi::AdminHost& h) { return !h.Pool.empty(); });
  tableWriter tw(a.out());
  tw.write(fmt::format(
      "{}NAME\tADDRESS\tCPU CLASS\tSCHEDULING\tSTATUS\tMACHINES\tVCPUS (RESERVED/ALLOC)\t"
      "MEMORY (RESERVED/ALLOC)\tFREE SLOTS\tDISK FREE\tCPU\tMEM AVAIL\tPSI MEM/CPU\tREPORTED\n",
      pools ? "POOL\t" : ""));
  for (const skelvaneapi::AdminHost& h : *hosts) {
    const hostLoadCells load = hostLoadColumns(h.Report);
    // Writes just the first cell, without a newline; the next call completes the same row.
    if (pools) tw.row("{}\t", h.Pool);
    tw.row("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", h.Name, h.Address,
           h.CPUClass.empty() ? "-" : h.CPUClass, h.Enabled ? "on" : "off", hostStatus(h),
           h.Machines, capacity(h.ReservedVCPUs, h.AllocatableVCPUs, decimal),
           capacity(h.ReservedMemMiB, h.AllocatableMemMiB, mebibytes),
           h.Report ? std::to_string(h.Report->FreeSlots) : "-", hostDiskColumn(h.Report), load.cpu,
           load.memAvail, load.psi, h.ReportedAt ? localMinute(*h.ReportedAt) : "never");
  }
  tw.flush();
  return {};
}

// The word both names the flag set and sets the direction: exactly "enable" turns scheduling on
// and anything else turns it off. cmdAdminHosts passes only enable or disable.
sv::Error cmdHostSetEnabled(app& a, const sv::Context& ctx, const std::string& word,
                            const Args& args) {
  sv::FlagSet& fs = a.newFlagSet("admin hosts " + word);
  auto name = oneArg(fs, args, "host name");
  if (!name) return name.error();
  auto h = a.service.call(
      ctx, [&](skelvaneapi::Client& c) { return c.SetHostEnabled(ctx, *name, word == "enable"); });
  if (!h) return h.error();
  // The message follows the state the service returned, not the word that was typed.
  if (h->Enabled) {
    printSafe(a.out(), "Host {}: scheduling on.\n", h->Name);
  } else {
    printSafe(a.out(),
              "Host {}: scheduling off. New machines go elsewhere; the {} already there keep "
              "running.\n",
              h->Name, h->Machines);
  }
  // Printed after either change, because a host disabled in server.json stays so whatever this
  // switch says.
  if (h->ConfigDisabled)
    printSafe(a.err(), "Note: server.json disables {}, and that still wins.\n", h->Name);
  return {};
}

}  // namespace skelvane
