// admin users: who has access, their quotas and host pools.
#include <fmt/format.h>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "internal/quote.h"

namespace skelvane {
namespace {

using Args = std::vector<std::string>;

// disable and enable take the numeric ID only: a login could name someone else by mistake.
sv::Error setDisabled(app& a, const sv::Context& ctx, const std::string& word, const Args& args) {
  sv::FlagSet& fs = a.newFlagSet("admin users " + word);
  // A negative ID such as -5 would be taken for a flag, so the arguments {"-5"} become {"--",
  // "-5"} before parsing.
  auto arg = oneArg(fs, negativeIDLast(fs, args), "user ID");
  if (!arg) return arg.error();
  const auto id = parseUserID(*arg);
  // parseUserID wants an optional sign and then digits only, so "alice" and "12a" end here, before
  // a request is made.
  if (!id) return usagef("admin users: {} is not a numeric user ID", sv::quote(*arg));
  // cmdAdminUsers passes only "disable" or "enable", so a word that is not "disable" means enable.
  const bool disable = word == "disable";
  auto r = a.service.call(
      ctx, [&](skelvaneapi::Client& c) { return c.SetUserDisabledResult(ctx, *id, disable); });
  if (!r) return r.error();
  if (!disable) {
    printSafe(a.out(), "Enabled {} ({}).\n", r->Login, r->ID);
    return {};
  }
  printSafe(a.out(), "Disabled {} ({}); their sessions were revoked.\n", r->Login, r->ID);
  a.out() << fmt::format(
      "  machines suspended: {}, stopped: {}, deleted: {}, pending: {}; connections closed: {}\n",
      r->MachinesSuspended, r->MachinesStopped, r->MachinesDeleted, r->MachinesPending,
      r->ConnectionsClosed);
  return {};
}

}  // namespace

// An unset MaxMachines reads as the server defaults, while a set one is shown as its number, even
// 0. The pool is added only when there is one: "3 machines, pool gpu".
std::string userQuota(const skelvaneapi::AdminUser& u) {
  std::string out =
      u.MaxMachines ? fmt::format("{} machines", *u.MaxMachines) : std::string("server defaults");
  if (!u.Pool.empty()) out += ", pool " + u.Pool;
  return out;
}

// The order of the tests is the rule: a disabled admin shows as disabled, and an admin shows as
// admin whether or not Allowed is set.
std::string userAccess(const skelvaneapi::AdminUser& u) {
  if (u.DisabledAt) return "disabled";
  if (u.Admin) return "admin";
  if (u.Allowed) return "enabled";
  return "none";
}

sv::Error cmdAdminUsers(app& a, const sv::Context& ctx, const Args& args) {
  const std::string word = args.empty() ? "" : args.front();
  // The empty case is split off because begin() + 1 would run past the end of an empty vector.
  const Args rest = args.empty() ? Args{} : Args(args.begin() + 1, args.end());
  if (word == "ls" || word == "list") return cmdUserList(a, ctx, rest);
  // Both words share one handler, which therefore needs the word itself as well as the remaining
  // arguments.
  if (word == "disable" || word == "enable") return setDisabled(a, ctx, word, rest);
  if (word == "set-quota") return cmdUserSetQuota(a, ctx, rest);
  if (word == "set-pool") return cmdUserSetPool(a, ctx, rest);
  return usagef(
      "admin users: usage: skelvane admin users ls | disable|enable <user-id> | set-quota "
      "<login|user-id> [--machines N] [--clear]");
}

sv::Error cmdUserList(app& a, const sv::Context& ctx, const Args& args) {
  sv::FlagSet& fs = a.newFlagSet("admin users ls");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  auto list = a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ListUsers(ctx); });
  if (!list) return list.error();
  if (json) return printJSON(a.out(), *list);
  tableWriter tw(a.out());
  tw.write("ID\tLOGIN\tACCESS\tMACHINES\tSNAPSHOTS\tSTORED\tQUOTA\tLAST LOGIN\n");
  for (const auto& u : list->Users) {
    // A missing StoredBytes shows as "-", which keeps it apart from a known size of 0.
    tw.row("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", u.ID, u.Login, userAccess(u), u.Machines,
           u.Snapshots, u.StoredBytes ? formatBytes(*u.StoredBytes) : "-", userQuota(u),
           localMinute(u.LastLoginAt));
  }
  tw.flush();
  return {};
}

sv::Error cmdUserSetQuota(app& a, const sv::Context& ctx, const Args& args) {
  sv::FlagSet& fs = a.newFlagSet("admin users set-quota");
  // -1 stands for "not given", since 0 is a value the user may ask for. The checks below treat
  // every negative number that way.
  int64_t machines = -1;
  bool clear = false;
  fs.intVar(&machines, "machines", -1, "machines in any state (0: the server.json limit)");
  fs.boolVar(&clear, "clear", false, "clear the override (the server.json limit applies)");
  auto ref = oneArg(fs, negativeIDLast(fs, args), "login or user ID");
  if (!ref) return ref.error();
  if (clear && machines >= 0)
    return usagef("admin users set-quota: --clear cannot be combined with --machines");
  if (!clear && machines < 0) return usagef("admin users set-quota: give --machines or --clear");
  // 0 is the server's limit too, so clearing and a quota of 0 are one request.
  const skelvaneapi::UpdateUserRequest req{.MaxMachines = clear ? 0 : machines};
  auto u = a.service.call(ctx, [&](skelvaneapi::Client& c) -> sv::Result<skelvaneapi::AdminUser> {
    // The lookup runs inside the operation because it needs the same client, and its error leaves
    // through the same result. A numeric reference is taken as an ID without listing users, so
    // "42" never matches a login. With loginMatch::last the whole list is scanned, and of two
    // logins equal but for case the later one wins.
    auto id = resolveUser(ctx, c, *ref, loginMatch::last);
    if (!id) return id.error();
    return c.UpdateUser(ctx, *id, req);
  });
  if (!u) return u.error();
  // The quota printed is the one in the service's answer, not the one that was asked for.
  printSafe(a.out(), "Quota of {} ({}): {}\n", u->Login, u->ID, userQuota(*u));
  return {};
}

sv::Error cmdUserSetPool(app& a, const sv::Context& ctx, const Args& args) {
  sv::FlagSet& fs = a.newFlagSet("admin users set-pool");
  bool clear = false;
  fs.boolVar(&clear, "clear", false, "clear the assignment (placement.createPools applies)");
  // Flags end at the user, so "bob --clear" names a pool called --clear. The parser has
  // already shown a bad flag with the listing, so it ends the command as a plain failure.
  if (sv::Error e = fs.parse(negativeIDInPlace(fs, args))) return e;
  // The order of the positionals carries meaning here, so a negative ID must stay in front of the
  // pool. For "-5 gpu" negativeIDInPlace gives "-- -5 gpu", while negativeIDLast would give "gpu
  // -- -5" and swap user and pool.
  const Args& pos = fs.args();
  if (pos.size() != (clear ? 1u : 2u)) {
    return usagef(
        "admin users set-pool: usage: skelvane admin users set-pool <login|user-id> <pool> | "
        "--clear <login|user-id>");
  }
  // pos[1] is read only without --clear, when the count check above has made sure that it exists.
  const skelvaneapi::UpdateUserRequest req{.Pool = clear ? "" : pos[1]};
  auto u = a.service.call(ctx, [&](skelvaneapi::Client& c) -> sv::Result<skelvaneapi::AdminUser> {
    auto id = resolveUser(ctx, c, pos[0]);
    if (!id) return id.error();
    return c.UpdateUser(ctx, *id, req);
  });
  if (!u) return u.error();
  // The message follows the pool in the returned user, so it tells what the service now holds.
  if (!u->Pool.empty()) {
    printSafe(a.out(),
              "New machines of {} ({}) go to pool {}; existing ones stay where they are.\n",
              u->Login, u->ID, u->Pool);
  } else {
    printSafe(a.out(),
              "{} ({}) has no pool assignment: new machines follow placement.createPools.\n",
              u->Login, u->ID);
  }
  return {};
}

}  // namespace skelvane
