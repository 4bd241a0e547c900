// Operations: the changes of sandboxes the service carries out over time, each moving from
// "queued" through the phases of "running" to "succeeded" or "failed", and the answers
// stored under idempotency keys. Plain state, changed only under the store's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "devserver/accounts/accounts.h"
#include "devserver/machines/records.h"

namespace devserver {

struct State;

// How long operations and live snapshots take; changes apply to those begun afterwards.
struct Timing {
  std::chrono::nanoseconds queued = std::chrono::milliseconds(100);
  std::chrono::nanoseconds step = std::chrono::milliseconds(500);
  std::chrono::nanoseconds snapshotPending = std::chrono::seconds(2);
};

struct OperationStage {
  std::string state;  // "queued" or "running"
  std::string phase;
  TimePoint until;
};

struct Operation {
  OperationRecord rec;
  int64_t userId = 0;
  std::string login;
  // The sandbox's name when the operation began, for listings after it is gone.
  std::string machineName;
  std::string idempotencyKey;
  std::vector<OperationStage> stages;
  size_t stage = 0;
  // Where the sandbox goes back to when the operation fails.
  std::string priorState;
  bool fails = false;
  std::optional<ErrorRecord> failure;
  // Stands where it is for good, as an operation whose worker went away does.
  bool stuck = false;

  bool done() const { return rec.state == "succeeded" || rec.state == "failed"; }
};

// The first answer given to a request with an idempotency key.
struct StoredAnswer {
  int status = 0;
  std::string body;
};

struct PendingSnapshot {
  int64_t userId = 0;
  std::string id;
  TimePoint readyAt;
};

struct Operations {
  Timing timing;
  // The next failCount operations end "failed" with failWith (a null error when absent).
  int64_t failCount = 0;
  std::optional<ErrorRecord> failWith;
  // The next stickCount operations begun never leave "queued".
  int64_t stickCount = 0;

  std::deque<Operation> list;  // oldest first
  std::unordered_map<std::string, size_t> byId;
  std::vector<size_t> active;  // indexes of operations not yet done
  std::map<std::pair<int64_t, std::string>, StoredAnswer> answers;  // by user and key
  // Keys whose first request is still being answered; a repeat waits for that answer.
  std::set<std::pair<int64_t, std::string>> answering;
  std::vector<PendingSnapshot> pendingSnapshots;

  Operation* find(const std::string& id);
  const Operation* find(const std::string& id) const;
};

// Begins an operation of type ("create", "start", "stop", "suspend", "resume" or "delete")
// on m, which is already in its user's set, and moves m into the state of the change.
Operation& beginOperation(State& st, int64_t userId, std::string login, std::string key,
                          std::string type, MachineRecord& m, bool fromSnapshot, TimePoint now);

// Records an operation of type on m that is done already, because m is in the state it leads
// to: "succeeded" at once with m as it is, and m left alone. Injected failures are kept for
// operations that run.
Operation& doneOperation(State& st, int64_t userId, std::string login, std::string key,
                         std::string type, const MachineRecord& m, TimePoint now);

struct Advanced {
  bool changed = false;
  std::optional<TimePoint> next;  // when the next change is due
};

// Carries every operation, pending snapshot and host drain forward to now.
Advanced advance(State& st, TimePoint now);

}  // namespace devserver
