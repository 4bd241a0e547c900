/*
 * Decides whether a sandbox may start, stop, suspend, resume or be deleted, and carries the change
 * out. One table gives the states each change may begin from and the one it leads to. Callers pick
 * a row with findChange, ask changeRefusal, and only then call runChange, which does not check the
 * starting states itself.
 */
#include "devserver/machines/change.h"

#include <fmt/format.h>

#include <algorithm>

#include "devserver/core/store.h"
#include "devserver/http/errors.h"

namespace devserver {

// Built once and kept, so references into it stay valid.
const std::vector<Change>& machineChanges() {
  static const std::vector<Change> changes = {
      // A paused sandbox is started by resuming it: the program tells users of one to start it.
      {"start", "machines:write", "started", {"stopped", "suspended"}, "running"},
      {"stop", "machines:write", "stopped", {"running", "suspended"}, "stopped"},
      {"suspend", "machines:write", "paused", {"running"}, "suspended"},
      {"resume", "machines:write", "resumed", {"suspended"}, "running"},
      {"delete", "machines:delete", "deleted", {"running", "stopped", "suspended", "error"}, ""},
  };
  return changes;
}

// type must be in the table: the search result is dereferenced untested.
const Change& findChange(std::string_view type) {
  const auto& all = machineChanges();
  return *std::find_if(all.begin(), all.end(), [&](const Change& c) { return c.type == type; });
}

std::optional<Reply> busyRefusal(const MachineRecord& m) {
  if (!m.operationId) return std::nullopt;
  return busyError(m.name, m.state, *m.operationId);
}

Reply stateRefusal(const MachineRecord& m, const char* verb) {
  return conflict(fmt::format("sandbox {} is {}; it cannot be {}", m.name, m.state, verb));
}

std::optional<Reply> changeRefusal(const Change& c, const MachineRecord& m) {
  // Asked first, so a busy sandbox is refused even when it is already in the wanted state.
  if (auto busy = busyRefusal(m)) return busy;
  if (m.state == c.there || std::find(c.from.begin(), c.from.end(), m.state) != c.from.end())
    return std::nullopt;
  return stateRefusal(m, c.verb);
}

Operation& runChange(State& st, const Change& c, int64_t userId, std::string login, std::string key,
                     MachineRecord& m, TimePoint now) {
  // A running sandbox asked to start ends here, with nothing to drive.
  if (m.state == c.there)
    return doneOperation(st, userId, std::move(login), std::move(key), c.type, m, now);
  return beginOperation(st, userId, std::move(login), std::move(key), c.type, m, false, now);
}

}  // namespace devserver
