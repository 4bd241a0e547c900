// admin hosts drain: moving every sandbox off a host, and following that to its end.
#include <fmt/format.h>

#include <chrono>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"

namespace skelvane {

std::string drainLine(const skelvaneapi::HostDrain& d) {
  std::string line = fmt::format("{}: {}, {}/{} moved, {} remaining", d.Host, d.State, d.Moved,
                                 d.Total, d.Remaining);
  if (!d.Failed.empty()) line += fmt::format(", {} failed", d.Failed.size());
  return line;
}

// Starts a drain or just reads its state, optionally polls until the state is no longer draining,
// then prints the last state read. Only --wait turns the outcome into an error, and that comes
// after the printing, so the failed machines are listed first.
sv::Error cmdHostDrain(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("admin hosts drain");
  bool status = false, wait = false, json = false;
  sv::Duration poll{};
  fs.boolVar(&status, "status", false, "show the drain's progress without starting it");
  fs.boolVar(&wait, "wait", false, "wait until the host is drained; exit 1 if the drain fails");
  fs.boolVar(&json, "json", false, "print JSON");
  fs.durationVar(&poll, "poll", std::chrono::seconds(5), "how often --wait checks the progress");
  auto name = oneArg(fs, args, "host name");
  if (!name) return name.error();
  // Checked before any service call, so a bad interval never starts a drain. Zero would make the
  // loop below poll without a pause.
  if (poll <= sv::Duration::zero()) return usagef("admin hosts drain: --poll must be positive");

  auto read = [&] {
    return a.service.call(ctx,
                          [&](skelvaneapi::Client& c) { return c.HostDrainStatus(ctx, *name); });
  };
  // Only the first call may start a drain; following one only ever reads it.
  auto d =
      status ? read()
             : a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.DrainHost(ctx, *name); });
  if (!d) return d.error();
  if (wait) {
    std::string shown;
    // Any state other than draining ends the loop, including idle and failed, which are told apart
    // after the output.
    while (d->State == "draining") {
      // A drain that stands still for many polls is one line, not one per poll.
      if (std::string line = drainLine(*d); line != shown) {
        printSafe(a.err(), "{}\n", line);
        shown = std::move(line);
      }
      // An error from the wait ends the command here without a final report. Nothing in this
      // function cancels the drain on the service.
      if (sv::Error e = a.wait(ctx, poll)) return e;
      d = read();
      if (!d) return d.error();
    }
  }

  // Progress lines went to the error stream, so with --json standard output holds a single
  // document, the last state read.
  if (json) {
    if (sv::Error e = printJSON(a.out(), *d)) return e;
  } else {
    printSafe(a.out(), "{}\n", drainLine(*d));
    for (const auto& f : d->Failed) printSafe(a.out(), "  {}: {}\n", f.Machine, f.Error);
  }
  // The hint is for a plain start only: with --status or --wait the user is already following the
  // drain.
  if (!status && !wait && d->State == "draining") {
    printSafe(a.err(),
              "Scheduling on {} is off. Follow the drain with: skelvane admin hosts drain {} "
              "--status (or --wait)\n",
              *name, *name);
  }
  // Without --wait the command succeeds once the state has been read and printed, even if that
  // state is failed.
  if (!wait) return {};
  // Mostly met with --status and --wait together, where nothing was started and there may be no
  // drain to wait for.
  if (d->State == "idle") {
    return sv::Error::make(fmt::format(
        "{} is not being drained (start it: skelvane admin hosts drain {})", *name, *name));
  }
  if (d->State == "failed") {
    return sv::Error::make(
        fmt::format("draining {} failed for {} machines (move or stop them, then drain again)",
                    *name, d->Failed.size()));
  }
  return {};
}

}  // namespace skelvane
