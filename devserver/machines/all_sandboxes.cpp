/*
 * Finds a sandbox or snapshot by ID alone, trying the users' collections in turn until one has it;
 * userId 0 with a null pointer means none did.
 */
#include "devserver/machines/all_sandboxes.h"

#include <string>

#include "devserver/core/store.h"

namespace devserver {

OwnedMachine findAnyMachine(State& st, std::string_view id) {
  std::string key(id);
  for (auto& [userId, mine] : st.sandboxes)
    if (MachineRecord* m = mine.machines.byId(key)) return {userId, m};
  return {};
}

OwnedSnapshot findAnySnapshot(State& st, std::string_view id) {
  for (auto& [userId, mine] : st.sandboxes)
    if (SnapshotRecord* s = mine.snapshots.byId(id)) return {userId, s};
  return {};
}

}  // namespace devserver
