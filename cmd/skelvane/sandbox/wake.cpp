/*
 * Wakes one sandbox and prints its name and the state the service reports. Unlike the lifecycle
 * commands it makes the call directly, without mutate, so there is no key and no --no-wait flag.
 */
#include <fmt/format.h>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/sandbox/sandbox.h"

namespace skelvane {

sv::Error cmdWake(app& a, const sv::Context& ctx, const std::string&,
                  const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("wake");
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  auto m = resolve(a, ctx, *ref);
  if (!m) return m.error();
  auto woke =
      a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.WakeMachine(ctx, m->ID); });
  if (!woke) return woke.error();
  // The service's own word for the state, not the display label.
  printSafe(a.out(), "{}: {}\n", woke->Name, woke->State);
  return {};
}

}  // namespace skelvane
