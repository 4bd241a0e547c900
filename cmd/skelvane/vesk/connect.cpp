/*
 * Checks the word after vesk and runs connect, the one subcommand it accepts. The sandbox
 * reference is resolved to a machine first, and its ID and the scope then go to the service, whose
 * answer is printed as JSON. A failing step returns its error at once, so a reference that does
 * not resolve creates no connection.
 */
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/vesk/vesk.h"
#include "internal/quote.h"

namespace skelvane {
namespace {

sv::Error veskConnect(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("vesk connect");
  std::string scope;
  // Not checked here: the service knows which scopes it issues.
  fs.stringVar(&scope, "scope", "runtime", "assertion scope: runtime or mobile");
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  auto m = resolve(a, ctx, *ref);
  if (!m) return m.error();
  auto conn = a.service.call(
      ctx, [&](skelvaneapi::Client& c) { return c.CreateVeskConnection(ctx, m->ID, scope); });
  if (!conn) return conn.error();
  return printJSON(a.out(), *conn);
}

}  // namespace

sv::Error cmdVesk(app& a, const sv::Context& ctx, const std::string&,
                  const std::vector<std::string>& args) {
  if (args.empty()) return usagef("missing vesk subcommand (connect)");
  if (args.front() != "connect")
    return usagef("unknown vesk subcommand {}", sv::quote(args.front()));
  // The subcommand word is dropped, leaving veskConnect just the flags and the sandbox.
  return veskConnect(a, ctx, std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace skelvane
