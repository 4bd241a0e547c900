// Sandboxes and snapshots looked up across every user, as operators name them: by ID.
#pragma once

#include <cstdint>
#include <string_view>

#include "devserver/machines/records.h"

namespace devserver {

struct State;

struct OwnedMachine {
  int64_t userId = 0;
  MachineRecord* machine = nullptr;  // null: no sandbox has the ID
};

struct OwnedSnapshot {
  int64_t userId = 0;
  SnapshotRecord* snapshot = nullptr;
};

OwnedMachine findAnyMachine(State& st, std::string_view id);
OwnedSnapshot findAnySnapshot(State& st, std::string_view id);

}  // namespace devserver
