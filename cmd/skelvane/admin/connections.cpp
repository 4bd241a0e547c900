// admin connections: live SSH gateway connections, listed and closed.
#include <fmt/format.h>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "internal/quote.h"

namespace skelvane {

// Only picks the handler: the first word is removed and the rest goes on unparsed, so each
// subcommand declares and checks its own flags. list and rm are accepted as other spellings of ls
// and close.
sv::Error cmdAdminConns(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  if (args.empty()) return usagef("admin connections: missing subcommand (ls, close)");
  const std::string& word = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (word == "ls" || word == "list") return cmdConnList(a, ctx, rest);
  if (word == "close" || word == "rm") return cmdConnClose(a, ctx, rest);
  return usagef("admin connections: unknown subcommand {}", sv::quote(word));
}

sv::Error cmdConnList(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("admin connections ls");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  // Parsing happens here, so --json has to be declared before this call for the variable to be
  // set.
  if (sv::Error e = noArgs(fs, args)) return e;
  auto conns =
      a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ListAdminConnections(ctx); });
  if (!conns) return conns.error();
  // The list is moved into the JSON wrapper, which is fine only because this branch returns and
  // the table below never reads it.
  if (json) return printJSON(a.out(), skelvaneapi::AdminConnectionList{std::move(*conns)});
  tableWriter tw(a.out());
  tw.write("ID\tMACHINE\tOWNER\tFROM\tSINCE\tIN\tOUT\n");
  for (const skelvaneapi::AdminConnection& c : *conns) {
    // A connection whose machine has no name shows the machine's ID in the MACHINE column instead.
    tw.row("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", c.ID,
           c.MachineName.empty() ? c.MachineID : c.MachineName, c.OwnerLogin, c.RemoteAddr,
           localMinute(c.Since), formatBytes(c.BytesIn), formatBytes(c.BytesOut));
  }
  tw.flush();
  return {};
}

sv::Error cmdConnClose(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("admin connections close");
  auto id = oneArg(fs, args, "connection ID");
  if (!id) return id.error();
  // This call yields a bare error with no value, so a true result means the close failed and the
  // message below is skipped.
  if (sv::Error e = a.service.call(
          ctx, [&](skelvaneapi::Client& c) { return c.CloseAdminConnection(ctx, *id); })) {
    return e;
  }
  // The confirmation goes to the error stream, so a successful close writes nothing to standard
  // output.
  printSafe(a.err(), "Connection {} closed.\n", *id);
  return {};
}

}  // namespace skelvane
