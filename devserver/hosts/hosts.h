// The hosts sandboxes run on, as operators see them: each sandbox is placed on one host of
// its host pool, hosts report their figures (which follow from what is placed there), and a
// drain moves a host's sandboxes to other hosts of their pool, one per operation step.
// Plain state, changed only under the store's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/core/clock.h"
#include "devserver/hosts/records.h"
#include "devserver/machines/operations.h"

namespace devserver {

struct State;

struct Host {
  std::string name;
  std::string address;
  std::string pool;  // empty: the default pool
  std::string cpuClass;
  std::string cpuModel;
  bool configured = false;      // listed in the service's configuration
  bool configDisabled = false;  // and disabled there, which no request overrides
  bool enrolled = false;        // enrolled itself
  bool enabled = true;          // takes new sandboxes
  std::string poolMismatch;
  // Whether it has reported at all, and how long ago its last report came.
  bool reporting = true;
  std::chrono::seconds silentFor{0};
  bool pressureStalls = true;  // its kernel reports pressure-stall figures
  int64_t vcpus = 0;
  int64_t memMiB = 0;
  int64_t maxVCPUs = 0;
  int64_t maxMemMiB = 0;
  std::optional<int64_t> allocatableVCPUs;
  std::optional<int64_t> allocatableMemMiB;
  int64_t dataTotalGiB = 0;

  bool stale() const { return silentFor > kStaleAfter; }
  // Whether new sandboxes may be placed here.
  bool takesSandboxes() const {
    return enabled && !configDisabled && (configured || enrolled) && reporting && !stale();
  }

  static constexpr std::chrono::seconds kStaleAfter{120};
};

struct Placement {
  std::string host;  // empty: no host of its pool took it
  std::string pool;
};

struct Drain {
  std::string state = "idle";  // "draining", then "drained" or "failed"
  int64_t total = 0;
  int64_t moved = 0;
  std::vector<DrainFailureRecord> failed;
  TimePoint nextMove;
  std::chrono::nanoseconds step{0};
  bool waiting = false;  // for sandboxes whose operations are under way
};

class HostState {
 public:
  std::vector<Host> hosts;              // in the order they are listed
  std::map<std::string, Drain> drains;  // by host; absent: idle
  // The next drainFailCount moves fail with drainFailMessage.
  int64_t drainFailCount = 0;
  std::string drainFailMessage;

  Host* find(std::string_view name);
  // Whether pool names the default pool ("" or "default") or a pool some host is in.
  bool knownPool(std::string_view pool) const;

  // Where each sandbox is, by ID.
  const std::map<std::string, Placement>& placement() const { return placement_; }
  const Placement* placementOf(const std::string& machineId) const;
  void place(const std::string& machineId, Placement p);
  void unplace(const std::string& machineId);
  // How many sandboxes the host holds.
  int64_t count(const std::string& host) const;

 private:
  std::map<std::string, Placement> placement_;
  // Kept with the placements, so that placing a sandbox does not count them all.
  std::map<std::string, int64_t> counts_;
};

// The hosts every server starts with: h1 and h2 in the default pool, h3 in the pool "edge".
std::vector<Host> seedHosts();

// The pool a request names: "default" is the default pool, written as empty.
std::string poolName(std::string_view asked);

// Places a new sandbox of user in the user's pool, on the host of that pool with the fewest
// sandboxes that takes new ones (none when no host does).
void placeMachine(State& st, int64_t userId, const std::string& machineId);
// Puts the sandbox in pool, placed as a new one there.
void movePool(State& st, const std::string& machineId, std::string pool);
// Places every sandbox not placed yet and forgets the places of those gone.
void syncPlacement(State& st);

// The host's record as of now; sandboxes must be placed (syncPlacement).
AdminHostRecord hostRecord(const State& st, const Host& h, TimePoint now);

// Starts draining the host (it takes no new sandboxes from now on), unless a drain is under
// way; an empty host is drained at once.
void startDrain(State& st, Host& h, TimePoint now);
// The host's drain as it stands.
HostDrainRecord drainRecord(const State& st, const Host& h);
// Moves the sandboxes of hosts being drained whose move is due by now.
Advanced advanceDrains(State& st, TimePoint now);

}  // namespace devserver
