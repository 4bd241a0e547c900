/*
 * Sets or clears a sandbox's timeout and puts timeouts into words. cmdTimeout reads the reference
 * and duration through sandboxAndDuration, rounds to whole seconds, sends the change with
 * updateMachine and prints the machine that comes back. sandboxAndDuration and updateMachine know
 * nothing of timeouts, so other commands that take a sandbox and a duration can use them; the flag
 * set's name fills in their messages.
 */
#include <fmt/format.h>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/sandbox/sandbox.h"
#include "internal/quote.h"

namespace skelvane {

sv::Result<SandboxDuration> sandboxAndDuration(sv::FlagSet& fs,
                                               const std::vector<std::string>& args,
                                               const char* example) {
  auto pos = parseArgs(fs, args);
  if (!pos) return pos.error();
  if (pos->size() != 2)
    return usagef("{}: want <id-or-name> <duration>|0 ({})", fs.name(), example);
  auto d = sv::parseDuration((*pos)[1]);
  // 0 is accepted because it clears the setting; only negative or unreadable durations are
  // refused.
  if (!d || *d < sv::Duration::zero()) {
    return usagef("{}: invalid duration {} ({})", fs.name(), sv::quote((*pos)[1]), example);
  }
  return SandboxDuration{(*pos)[0], *d};
}

sv::Result<skelvaneapi::Machine> updateMachine(app& a, const sv::Context& ctx,
                                               const std::string& ref,
                                               const skelvaneapi::UpdateMachineRequest& req) {
  auto m = resolve(a, ctx, ref);
  if (!m) return m.error();
  // One key is made before the call and captured by it, so running the lambda again would send the
  // same key.
  const auto key = skelvaneapi::NewIdempotencyKey();
  if (!key) return key.error();
  return a.service.call(
      ctx, [&](skelvaneapi::Client& c) { return c.UpdateMachine(ctx, *key, m->ID, req); });
}

std::string timeoutText(const skelvaneapi::Machine& m, const sv::Time& now) {
  if (!m.TimeoutAt) return "none";
  // Any value but "kill" reads as a pause, an empty one included.
  const char* action = m.OnTimeout == "kill" ? "is deleted" : "pauses";
  const int64_t left = roundedSecondsBetween(*m.TimeoutAt, now);
  const std::string at = shortTime(*m.TimeoutAt, now);
  // A due time that is reached or past would give a zero or negative countdown, so it reads "now"
  // with the due time.
  if (left <= 0) return fmt::format("{} now (due {})", action, at);
  return fmt::format("{} in {} (at {})", action, durationText(left), at);
}

void writeTimeout(std::ostream& out, const skelvaneapi::Machine& m, const sv::Time& now) {
  if (m.TimeoutAt) {
    printSafe(out, "{}: {}\n", m.Name, timeoutText(m, now));
  } else {
    printSafe(out, "{}: no timeout\n", m.Name);
  }
}

int64_t timeoutSeconds(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  // Rounding up keeps a tiny timeout from becoming 0, which would clear it: 1ms gives 0 + 1 = 1.
  // Dividing first also avoids the overflow that adding almost a second to a huge value could
  // cause.
  return ns / 1000000000 + (ns % 1000000000 > 0 ? 1 : 0);
}

sv::Error cmdTimeout(app& a, const sv::Context& ctx, const std::string&,
                     const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("timeout");
  std::string onTimeout;
  fs.stringVar(&onTimeout, "on-timeout", "",
               "pause (suspend) or kill (delete) at the timeout (default: unchanged)");
  auto in = sandboxAndDuration(fs, args, "for example 30m, 1h; 0 clears");
  if (!in) return in.error();
  skelvaneapi::UpdateMachineRequest req;
  req.TimeoutSeconds = timeoutSeconds(in->d);
  // Empty when the flag is not given, which leaves the present action unchanged.
  req.OnTimeout = onTimeout;
  auto m = updateMachine(a, ctx, in->ref, req);
  if (!m) return m.error();
  writeTimeout(a.out(), *m, a.now());
  return {};
}

}  // namespace skelvane
