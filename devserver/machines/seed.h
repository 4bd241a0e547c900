// What the devserver makes up rather than being asked for: the users and templates it starts
// with, the sandboxes --seed-machines gives the demo user, the sandboxes and snapshots
// /_dev/machines and /_dev/snapshots set up, and the record every new sandbox starts from.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "devserver/accounts/accounts.h"
#include "devserver/http/exchange.h"
#include "devserver/machines/records.h"
#include "internal/error.h"
#include "internal/time.h"

namespace devserver {

struct State;

// Pause after half an hour without use, unless asked otherwise.
inline constexpr int64_t kDefaultAutoSuspendSeconds = 1800;

// The demo user (user 1, "Demo User"), the operator (user 2, "Operator", an admin) and the
// invite kSeedInviteCode, which every server starts with.
void seedAccounts(Accounts& accounts, TimePoint now);

// A new sandbox as the service makes it when nothing else is asked for: in state, from the
// template templateRef at the size spec, with a data disk of spec's size at /data, ready only
// when running, pausing after 30 idle minutes, with the vault on, and a fresh ID.
MachineRecord defaultMachine(std::string_view state, TemplateRefRecord templateRef,
                             const SpecRecord& spec, std::string_view guestUser,
                             sv::Time createdAt);

// Gives the demo user the sandboxes box-1 to box-n, created a minute apart up to now, in
// a mix of states and with "env" and "team" labels.
sv::Error seedMachines(State& st, size_t n, TimePoint now);

// The records a /_dev/ body describes: the keys of the record ("template" also as the ID of a
// catalogue template), and what is not given as for a new one, made now for guestUser.
sv::Result<MachineRecord> machineFromDevBody(nlohmann::json body, std::string_view guestUser,
                                             sv::Time now);
sv::Result<SnapshotRecord> snapshotFromDevBody(nlohmann::json body, std::string_view guestUser,
                                               sv::Time now);

// The login whose sandboxes or snapshots a /_dev/ request sets up: its query's "user",
// else the demo user.
std::string devUser(const Request& req);

}  // namespace devserver
