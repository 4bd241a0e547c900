/*
 * Routes the words typed after admin to the function that carries them out. cmdAdmin hands them to
 * adminCommand and passes the outcome through withHelp along with the admin help. adminCommand
 * strips the first word and looks up its handler in a table. The machines group takes one more
 * step, which checks the next word for a change before falling back to the listing.
 */
#include "cmd/skelvane/admin/admin.h"

#include <string_view>
#include <unordered_map>

#include "cmd/skelvane/admin/admin_help.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "internal/quote.h"

namespace skelvane {
namespace {

using Args = std::vector<std::string>;

// admin machines: the second word picks a change; anything else is the listing.
sv::Error machinesCommand(app& a, const sv::Context& ctx, const Args& args) {
  const std::string second = args.empty() ? "" : args.front();
  const Args rest = args.empty() ? Args{} : Args(args.begin() + 1, args.end());
  if (second == "rm" || second == "delete") return cmdAdminMachineRm(a, ctx, rest);
  if (second == "stop" || second == "suspend") return cmdAdminMachineAction(a, ctx, second, rest);
  if (second == "move") return cmdAdminMove(a, ctx, "machines", "move", rest);
  // The listing gets args whole rather than rest, because cmdAdminMachines drops a leading ls or
  // list itself and treats other words as its own arguments.
  return cmdAdminMachines(a, ctx, args);
}

}  // namespace

sv::Error cmdAdmin(app& a, const sv::Context& ctx, const std::string&, const Args& args) {
  return withHelp(adminCommand(a, ctx, args), adminHelp());
}

sv::Error adminCommand(app& a, const sv::Context& ctx, const Args& args) {
  using Subcommand = sv::Error (*)(app&, const sv::Context&, const Args&);
  // Built once, on the first call. The string_view keys point at string literals, so they stay
  // valid for the whole run. Singular and short forms are separate entries with the same handler.
  static const std::unordered_map<std::string_view, Subcommand> subcommands = {
      {"hosts", cmdAdminHosts},
      {"host", cmdAdminHosts},
      {"machines", machinesCommand},
      {"machine", machinesCommand},
      {"snapshots", cmdAdminSnapshots},
      {"snapshot", cmdAdminSnapshots},
      {"ops", cmdAdminOps},
      {"operations", cmdAdminOps},
      {"connections", cmdAdminConns},
      {"conns", cmdAdminConns},
      {"storage", cmdAdminStorage},
      {"users", cmdAdminUsers},
      {"user", cmdAdminUsers},
  };
  if (args.empty()) {
    return usagef(
        "admin: missing subcommand (hosts, machines, snapshots, ops, connections, storage, "
        "users)");
  }
  const std::string& word = args.front();
  if (word == "help" || word == "--help" || word == "-h") {
    a.out() << adminHelp();
    return {};
  }
  auto it = subcommands.find(word);
  if (it == subcommands.end()) return usagef("admin: unknown subcommand {}", sv::quote(word));
  return it->second(a, ctx, Args(args.begin() + 1, args.end()));
}

}  // namespace skelvane
