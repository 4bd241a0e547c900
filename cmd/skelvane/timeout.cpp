/*
 * Runs the timeout, auto-suspend and wake commands, and words a sandbox's limits for people. The
 * two commands that set a limit share one path: sandboxAndDuration reads the arguments,
 * timeoutSeconds makes whole seconds of the duration, and update resolves the reference and sends
 * the PATCH. What they print comes from the machine the service returned, not from what was typed.
 * The text functions take the current time as a parameter, so one reading of the clock serves a
 * whole line.
 */
#include "cmd/skelvane/timeout.h"

#include <fmt/format.h>

#include "cmd/skelvane/cli_errors.h"
#include "cmd/skelvane/display.h"
#include "cmd/skelvane/fetch.h"
#include "cmd/skelvane/flagsets.h"
#include "internal/quote.h"

namespace skelvane {
namespace {

// a - b in whole seconds, halves rounded away from zero.
int64_t roundedSecondsBetween(const sv::Time& a, const sv::Time& b) {
  int64_t sec = a.sec - b.sec;
  int64_t nsec = int64_t{a.nsec} - b.nsec;
  // Borrows a second to bring nsec into [0, 1e9): 10.2s - 12.7s gives sec -2 and nsec -500000000,
  // which becomes sec -3 and nsec 500000000, still -2.5s.
  if (nsec < 0) nsec += 1000000000, --sec;
  // Now sec + nsec/1e9 with nsec in [0, 1e9): a half rounds up when positive, down when negative.
  if (sec >= 0) return nsec >= 500000000 ? sec + 1 : sec;
  // The comparison is strict here so that a half moves away from zero: -2.5s (sec -3, nsec
  // 500000000) stays -3, while -2.4s (sec -3, nsec 600000000) becomes -2.
  return nsec > 500000000 ? sec + 1 : sec;
}

struct SandboxDuration {
  std::string ref;
  sv::Duration d;
};

// The two arguments of timeout and auto-suspend; example ends their usage messages.
sv::Result<SandboxDuration> sandboxAndDuration(sv::FlagSet& fs,
                                               const std::vector<std::string>& args,
                                               const char* example) {
  auto pos = parseArgs(fs, args);
  if (!pos) return pos.error();
  if (pos->size() != 2)
    return usagef("{}: want <id-or-name> <duration>|0 ({})", fs.name(), example);
  auto d = sv::parseDuration((*pos)[1]);
  // Zero passes, since both commands use it to clear their limit; only a negative or unreadable
  // duration is refused.
  if (!d || *d < sv::Duration::zero()) {
    return usagef("{}: invalid duration {} ({})", fs.name(), sv::quote((*pos)[1]), example);
  }
  return SandboxDuration{(*pos)[0], *d};
}

// Sends a PATCH of the sandbox ref means, with a key of its own.
sv::Result<skelvaneapi::Machine> update(app& a, const sv::Context& ctx, const std::string& ref,
                                        const skelvaneapi::UpdateMachineRequest& req) {
  auto m = a.resolve(ctx, ref);
  if (!m) return m.error();
  // Made outside the lambda, so that however often fetch calls it, the request carries the same
  // key.
  const auto key = skelvaneapi::NewIdempotencyKey();
  if (!key) return key.error();
  return fetch(a, ctx,
               [&](skelvaneapi::Client& c) { return c.UpdateMachine(ctx, *key, m->ID, req); });
}

}  // namespace

void writeTimeout(std::ostream& out, const skelvaneapi::Machine& m, const sv::Time& now) {
  if (m.TimeoutAt) {
    out << fmt::format("{}: {}\n", m.Name, timeoutText(m, now));
  } else {
    out << fmt::format("{}: no timeout\n", m.Name);
  }
}

sv::Error cmdTimeout(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("timeout");
  std::string onTimeout;
  fs.stringVar(&onTimeout, "on-timeout", "",
               "pause (suspend) or kill (delete) at the timeout (default: unchanged)");
  auto in = sandboxAndDuration(fs, args, "for example 30m, 1h; 0 clears");
  if (!in) return in.error();
  skelvaneapi::UpdateMachineRequest req;
  req.TimeoutSeconds = timeoutSeconds(in->d);
  req.OnTimeout = onTimeout;
  auto m = update(a, ctx, in->ref, req);
  if (!m) return m.error();
  writeTimeout(a.out(), *m, a.now());
  return {};
}

sv::Error cmdAutoSuspend(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("auto-suspend");
  auto in = sandboxAndDuration(fs, args, "for example 10m, 1h; 0 turns it off");
  if (!in) return in.error();
  skelvaneapi::UpdateMachineRequest req;
  req.AutoSuspendAfterSeconds = timeoutSeconds(in->d);
  auto m = update(a, ctx, in->ref, req);
  if (!m) return m.error();
  a.out() << fmt::format("{}: auto-pause {}\n", m->Name, autoSuspendText(*m, a.now()));
  return {};
}

sv::Error cmdWake(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("wake");
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  auto m = a.resolve(ctx, *ref);
  if (!m) return m.error();
  auto woke = fetch(a, ctx, [&](skelvaneapi::Client& c) { return c.WakeMachine(ctx, m->ID); });
  if (!woke) return woke.error();
  // The service's own word for the state, not the display label.
  a.out() << fmt::format("{}: {}\n", woke->Name, woke->State);
  return {};
}

std::string timeoutText(const skelvaneapi::Machine& m, const sv::Time& now) {
  if (!m.TimeoutAt) return "none";
  const char* action = m.OnTimeout == "kill" ? "is deleted" : "pauses";
  // Less than half a second left rounds to 0 and already reads as "now"; 0.5s rounds to 1 and
  // still counts down.
  const int64_t left = roundedSecondsBetween(*m.TimeoutAt, now);
  const std::string at = shortTime(*m.TimeoutAt, now);
  if (left <= 0) return fmt::format("{} now (due {})", action, at);
  return fmt::format("{} in {} (at {})", action, durationText(left), at);
}

std::string autoSuspendText(const skelvaneapi::Machine& m, const sv::Time& now) {
  // The limit decides alone: without one the text is "off", even if AutoSuspendedAt is set.
  if (!m.AutoSuspendAfterSeconds) return "off";
  std::string out = "after " + shortDuration(*m.AutoSuspendAfterSeconds) + " idle";
  if (m.AutoSuspendedAt)
    out += " (paused for idleness at " + shortTime(*m.AutoSuspendedAt, now) + ")";
  return out;
}

std::string metadataString(const std::map<std::string, std::string>& m) {
  std::string out;
  for (const auto& [k, v] : m) {
    // Every pair adds at least its "=", so out is empty only before the first pair and no comma
    // leads the list.
    if (!out.empty()) out += ',';
    out += k + "=" + v;
  }
  return out;
}

sv::Error metaFlag::set(std::string_view s) {
  const size_t eq = s.find('=');
  // An empty key is refused but an empty value is not: "=x" fails, "k=" stores "".
  if (eq == std::string_view::npos || eq == 0) {
    return sv::Error::make(fmt::format("want key=value, got {}", sv::quote(s)));
  }
  values[std::string(s.substr(0, eq))] = std::string(s.substr(eq + 1));
  return {};
}

int64_t timeoutSeconds(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  // The division drops the fraction and any remainder adds one: 1.5s is 1 + 1 = 2. A tiny positive
  // duration thus never becomes 0, which would clear the limit instead of setting it.
  return ns / 1000000000 + (ns % 1000000000 > 0 ? 1 : 0);
}

}  // namespace skelvane
