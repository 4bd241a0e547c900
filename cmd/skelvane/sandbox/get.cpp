/*
 * Prints one sandbox, as JSON or as labelled lines. The command turns the argument into a machine
 * with resolve, then fetches that machine again by ID, and this second copy is the one shown.
 * Without --json it passes the copy, the name of the snapshot it came from and the current time to
 * the detail view, which leaves out lines that have nothing to tell.
 */
#include <fmt/format.h>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/sandbox/metadata.h"
#include "cmd/skelvane/sandbox/sandbox.h"

namespace skelvane {

void writeMachineDetail(std::ostream& out, const skelvaneapi::Machine& m,
                        const std::string& snapshotName, const sv::Time& now) {
  tableWriter tw(out);
  auto line = [&tw](std::string_view label, const std::string& value) {
    tw.row("{}:\t{}\n", label, value);
  };
  line("Name", m.Name);
  line("State", machineState(m));
  if (!m.GuestUser.empty()) line("User", m.GuestUser);
  // A snapshot name takes the place of the template name: "base" gives "Snapshot base".
  line("Template", snapshotName.empty() ? templateName(m) : "Snapshot " + snapshotName);
  // Size 0 prints no line; 10 with an empty mount path reads "10 GB for home and the workspace
  // (/data)".
  if (m.Storage.SizeGiB > 0) {
    line("Storage", fmt::format("{} GB for home and the workspace ({})", m.Storage.SizeGiB,
                                m.Storage.MountPath.empty() ? "/data" : m.Storage.MountPath));
  }
  // The message wins over the code, and an error with neither prints no line.
  if (m.LastError && (!m.LastError->Message.empty() || !m.LastError->Code.empty())) {
    line("Last error", m.LastError->Message.empty() ? m.LastError->Code : m.LastError->Message);
  }
  line("Timeout", timeoutText(m, now));
  line("Auto-pause", autoSuspendText(m, now));
  if (m.Metadata && !m.Metadata->empty()) line("Metadata", metadataString(*m.Metadata));
  if (!m.Vault) line("Vault", "off");
  line("Created", longTime(m.CreatedAt));
  tw.flush();
}

sv::Error cmdGet(app& a, const sv::Context& ctx, const std::string&,
                 const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("get");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  auto found = resolve(a, ctx, *ref);
  if (!found) return found.error();
  // Fetched again by ID so that the view is current.
  auto m =
      a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.GetMachine(ctx, found->ID); });
  if (!m) return m.error();
  if (json) return printJSON(a.out(), *m);
  writeMachineDetail(a.out(), *m, snapshotName(a, ctx, *m), a.now());
  // The hint goes to the error stream, so standard output holds just the view.
  printSafe(a.err(), "Full details: skelvane get {} --json\n", m->Name);
  return {};
}

}  // namespace skelvane
