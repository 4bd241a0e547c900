// The operator commands: users, hosts and drains, every user's sandboxes, snapshots' pools,
// operations, SSH gateway connections and storage. The program does not check who is an admin:
// the service refuses everyone else, and that refusal is the ordinary service error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/error.h"
#include "internal/flags.h"
#include "pkg/skelvaneapi/client.h"

namespace skelvane {

// admin: every wrong use ends with the admin help rather than the global usage.
sv::Error cmdAdmin(app& a, const sv::Context& ctx, const std::string& word,
                   const std::vector<std::string>& args);
sv::Error adminCommand(app& a, const sv::Context& ctx, const std::vector<std::string>& args);

// Users (users.cpp).
sv::Error cmdAdminUsers(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdUserList(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdUserSetQuota(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdUserSetPool(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
// "server defaults" or "10 machines", with ", pool gpu" when the user has one.
std::string userQuota(const skelvaneapi::AdminUser& u);
// disabled, admin, enabled or none.
std::string userAccess(const skelvaneapi::AdminUser& u);

// A user ID as typed: a signed 64-bit decimal, nothing else.
std::optional<int64_t> parseUserID(std::string_view s);
// Which user a login matching several (differing only in case) means.
enum class loginMatch { first, last };
// The user ID arg means: arg itself when it is a number, else the user whose login it is,
// ignoring case.
sv::Result<int64_t> resolveUser(const sv::Context& ctx, const skelvaneapi::Client& c,
                                const std::string& arg, loginMatch which = loginMatch::first);

// The flag parser reads a negative ID such as -42 as a flag. negativeIDLast moves the first
// one that is not a flag's value behind "--" at the end, for commands whose flags may follow
// their one positional argument. negativeIDInPlace puts "--" just before it instead, for
// commands whose flags end at the first positional argument, so that the positional
// arguments keep their order. Neither looks past a "--" the user typed.
std::vector<std::string> negativeIDLast(const sv::FlagSet& fs, std::vector<std::string> args);
std::vector<std::string> negativeIDInPlace(const sv::FlagSet& fs, std::vector<std::string> args);

// Asks a yes-or-no question: through the app's prompt when it has one, else on the terminal
// (away from one, the usage error that asks for --yes). Only y and yes, in any case, are yes.
sv::Result<bool> confirm(app& a, const sv::Context& ctx, const std::string& question);

// Hosts (hosts.cpp, drain.cpp).
sv::Error cmdAdminHosts(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdHostList(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdHostSetEnabled(app& a, const sv::Context& ctx, const std::string& word,
                            const std::vector<std::string>& args);
sv::Error cmdHostDrain(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
// The STATUS cell: what keeps the host from taking sandboxes, or "ok".
std::string hostStatus(const skelvaneapi::AdminHost& h);
// The DISK FREE cell: "100.0 GiB/400.0 GiB (25%)", the free size alone without a total, or -.
std::string hostDiskColumn(const std::optional<skelvaneapi::HostReport>& r);
// The CPU, MEM AVAIL and PSI MEM/CPU cells, each - when unknown.
struct hostLoadCells {
  std::string cpu, memAvail, psi;
};
hostLoadCells hostLoadColumns(const std::optional<skelvaneapi::HostReport>& r);
// "h1: draining, 3/5 moved, 2 remaining", with ", 1 failed" when some failed.
std::string drainLine(const skelvaneapi::HostDrain& d);

// Every user's sandboxes (machines.cpp) and moves between pools (move.cpp).
sv::Error cmdAdminMachines(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdAdminMachineAction(app& a, const sv::Context& ctx, const std::string& word,
                                const std::vector<std::string>& args);
sv::Error cmdAdminMachineRm(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdAdminSnapshots(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
// kind is machines or snapshots, word move or copy.
sv::Error cmdAdminMove(app& a, const sv::Context& ctx, const std::string& kind,
                       const std::string& word, const std::vector<std::string>& args);

// Operations (ops.cpp), connections (connections.cpp) and storage (storage.cpp).
sv::Error cmdAdminOps(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdAdminConns(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdConnList(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdConnClose(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdAdminStorage(app& a, const sv::Context& ctx, const std::vector<std::string>& args);

}  // namespace skelvane
