/*
 * Sets after how much idle time a sandbox is paused, and words that setting for the commands that
 * show it.
 */
#include <fmt/format.h>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/sandbox/sandbox.h"

namespace skelvane {

std::string autoSuspendText(const skelvaneapi::Machine& m, const sv::Time& now) {
  // An absent value means off, so the optional is read only after this check.
  if (!m.AutoSuspendAfterSeconds) return "off";
  std::string out = "after " + shortDuration(*m.AutoSuspendAfterSeconds) + " idle";
  if (m.AutoSuspendedAt)
    out += " (paused for idleness at " + shortTime(*m.AutoSuspendedAt, now) + ")";
  return out;
}

sv::Error cmdAutoSuspend(app& a, const sv::Context& ctx, const std::string&,
                         const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("auto-suspend");
  auto in = sandboxAndDuration(fs, args, "for example 10m, 1h; 0 turns it off");
  if (!in) return in.error();
  skelvaneapi::UpdateMachineRequest req;
  req.AutoSuspendAfterSeconds = timeoutSeconds(in->d);
  auto m = updateMachine(a, ctx, in->ref, req);
  if (!m) return m.error();
  // Worded from the machine the update returned, not from the duration typed.
  printSafe(a.out(), "{}: auto-pause {}\n", m->Name, autoSuspendText(*m, a.now()));
  return {};
}

}  // namespace skelvane
