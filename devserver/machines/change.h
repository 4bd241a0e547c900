// The changes of a sandbox that run as operations (start, stop, suspend, resume, delete): from
// which states each may begin, and beginning one. Sandbox owners ask for them through
// /v1/machines, operators through /v1/admin/machines; both follow the same rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/core/clock.h"
#include "devserver/http/exchange.h"
#include "devserver/machines/operations.h"
#include "devserver/machines/records.h"

namespace devserver {

struct State;

struct Change {
  const char* type;
  const char* scope;
  const char* verb;  // "sandbox web is stopped; it cannot be ..."
  std::vector<std::string> from;
  // The state the change leads to, which a sandbox in it already has: the change is done
  // at once, as a service that drives sandboxes to the state asked for does.
  const char* there;
};

// Every change, in a fixed order.
const std::vector<Change>& machineChanges();
const Change& findChange(std::string_view type);

// Why m may not take c now (a 409: an operation under way, named, or a state the change does
// not start from); nothing when it may.
std::optional<Reply> changeRefusal(const Change& c, const MachineRecord& m);
// The 409 for a sandbox with an operation under way, naming it; nothing when there is none.
std::optional<Reply> busyRefusal(const MachineRecord& m);
// The 409 for a change the sandbox's state does not allow.
Reply stateRefusal(const MachineRecord& m, const char* verb);


// Carries c out on m for its owner: done at once when m is in the state c leads to, else an
// operation that begins now.
Operation& runChange(State& st, const Change& c, int64_t userId, std::string login, std::string key,
                     MachineRecord& m, TimePoint now);

}  // namespace devserver
