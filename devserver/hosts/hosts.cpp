/*
 * Tracks which host each sandbox is on and derives the operators' host and drain records from
 * that. HostState holds the placements and keeps a count per host in step with them; choosing a
 * host reads those counts, while a host's load is summed anew from the sandboxes for each record.
 * syncPlacement has to run before records are built, since a sandbox without a placement adds to
 * no host's load. Starting a drain only disables the host and sets its timetable; advanceDrains
 * then makes the moves that are due and tells when the next one is.
 */
#include "devserver/hosts/hosts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "devserver/core/digest.h"
#include "devserver/core/store.h"
#include "devserver/machines/all_sandboxes.h"
#include "devserver/machines/templates.h"

namespace devserver {
namespace {

// The 64-bit one keeps products such as memMiB * kMiB in 64 bits: 131072 MiB is 137438953472
// bytes.
constexpr int64_t kMiB = int64_t{1} << 20;
// What the host keeps for itself, outside any sandbox.
constexpr int64_t kHostOverheadMiB = 4096;
constexpr const char* kKernelRelease = "6.1.0-37-amd64";
constexpr const char* kVmmVersion = "v1.12.1";

// A host is either configured or enrolled here, never both, and either one satisfies
// takesSandboxes.
Host makeHost(std::string name, std::string address, std::string pool, bool configured) {
  Host h;
  h.name = std::move(name);
  h.address = std::move(address);
  h.pool = std::move(pool);
  h.configured = configured;
  h.enrolled = !configured;
  return h;
}

// Sandboxes in these states hold their CPUs and memory on the host.
bool holdsResources(const MachineRecord& m) {
  // Any state not listed here counts as holding resources, so a newly added state does too.
  return m.state != "stopped" && m.state != "suspended" && m.state != "error";
}

struct Load {
  int64_t machines = 0;
  int64_t reservedVCPUs = 0;
  int64_t reservedMemMiB = 0;
  int64_t diskGiB = 0;
  std::set<std::string> templates;
};

// Walks the sandboxes of all users. A stopped sandbox still counts as a machine and takes disk,
// but reserves no CPU or memory.
Load loadOf(const State& st, const std::string& host) {
  Load l;
  for (const auto& [userId, mine] : st.sandboxes)
    for (const MachineRecord* m : mine.machines.all()) {
      const Placement* p = st.hosts.placementOf(m->id);
      if (!p || p->host != host) continue;
      l.machines++;
      l.diskGiB += m->spec.rootDiskGiB + m->spec.persistentDiskGiB;
      l.templates.insert(m->templateRef.id);
      if (!holdsResources(*m)) continue;
      l.reservedVCPUs += m->spec.vcpus;
      l.reservedMemMiB += m->spec.memMiB;
    }
  return l;
}

// The host of pool that takes new sandboxes and holds the fewest, other than except.
std::string chooseHost(const State& st, const std::string& pool, std::string_view except = {}) {
  const Host* best = nullptr;
  for (const Host& h : st.hosts.hosts) {
    if (h.pool != pool || h.name == except || !h.takesSandboxes()) continue;
    // The strict comparison lets the earlier listed host win a tie: with two sandboxes each on h1
    // and h2, h1 is chosen.
    if (!best || st.hosts.count(h.name) < st.hosts.count(best->name)) best = &h;
  }
  return best ? best->name : std::string();
}

// Sandboxes on the host, in the order of their IDs.
std::vector<std::string> machinesOn(const State& st, const std::string& host) {
  // The IDs are copied, so callers may change placements while going through them.
  std::vector<std::string> ids;
  for (const auto& [id, p] : st.hosts.placement())
    if (p.host == host) ids.push_back(id);
  return ids;
}

// Rounds by scaling up and back: 0.2578 to two decimals becomes 25.78, then 26, then 0.26.
double rounded(double v, int decimals) {
  double f = std::pow(10.0, decimals);
  return std::round(v * f) / f;
}

// One move of the drain: the first sandbox on the host without an operation under way goes to
// another host of its pool. Returns false when every sandbox left is busy or failed already.
bool moveOne(State& st, const std::string& host, Drain& d) {
  // True means the step was used up, by a move or by a recorded failure. A sandbox that failed
  // once is not tried again in the same drain.
  for (const std::string& id : machinesOn(st, host)) {
    bool failedBefore = std::any_of(d.failed.begin(), d.failed.end(),
                                    [&](const DrainFailureRecord& f) { return f.machine == id; });
    if (failedBefore) continue;
    OwnedMachine owned = findAnyMachine(st, id);
    if (!owned.machine || owned.machine->operationId) continue;
    // A copy, because place erases the stored entry before it writes the new one.
    Placement p = *st.hosts.placementOf(id);
    // A requested failure is used up only once a sandbox is ready to move, so busy ones do not
    // consume it.
    if (st.hosts.drainFailCount > 0) {
      st.hosts.drainFailCount--;
      d.failed.push_back({id, st.hosts.drainFailMessage});
      return true;
    }
    std::string to = chooseHost(st, p.pool, host);
    if (to.empty()) {
      d.failed.push_back({id, fmt::format("no other host of pool {} takes new sandboxes",
                                          p.pool.empty() ? "default" : p.pool)});
      return true;
    }
    p.host = to;
    st.hosts.place(id, std::move(p));
    d.moved++;
    return true;
  }
  return false;
}

// Ends the drain once every sandbox left on the host failed to move.
void finishIfDone(const State& st, const std::string& host, Drain& d) {
  for (const std::string& id : machinesOn(st, host))
    if (std::none_of(d.failed.begin(), d.failed.end(),
                     [&](const DrainFailureRecord& f) { return f.machine == id; }))
      return;
  // Decided by the recorded failures, not by what is left: a failed sandbox that is deleted later
  // still makes the drain "failed".
  d.state = d.failed.empty() ? "drained" : "failed";
}

}  // namespace

// The pointer leads into the map and dies with the entry, so it must not be used after place or
// unplace for the same sandbox.
const Placement* HostState::placementOf(const std::string& machineId) const {
  auto it = placement_.find(machineId);
  return it == placement_.end() ? nullptr : &it->second;
}

void HostState::place(const std::string& machineId, Placement p) {
  // Drops the old place first so that a move from h1 to h2 lowers one count and raises the other.
  // machineId is read again afterwards, so it must not refer to the key held in the map.
  unplace(machineId);
  if (!p.host.empty()) counts_[p.host]++;
  placement_[machineId] = std::move(p);
}

void HostState::unplace(const std::string& machineId) {
  auto it = placement_.find(machineId);
  if (it == placement_.end()) return;
  // A placement without a host was never counted, so there is nothing to take back.
  if (!it->second.host.empty()) counts_[it->second.host]--;
  placement_.erase(it);
}

int64_t HostState::count(const std::string& host) const {
  auto it = counts_.find(host);
  return it == counts_.end() ? 0 : it->second;
}

// The pointer leads into the hosts vector and holds only until that vector is resized.
Host* HostState::find(std::string_view name) {
  for (Host& h : hosts)
    if (h.name == name) return &h;
  return nullptr;
}

bool HostState::knownPool(std::string_view pool) const {
  std::string name = poolName(pool);
  // The default pool is known even when no host is in it.
  return name.empty() ||
         std::any_of(hosts.begin(), hosts.end(), [&](const Host& h) { return h.pool == name; });
}

std::string poolName(std::string_view asked) {
  return asked == "default" ? std::string() : std::string(asked);
}

std::vector<Host> seedHosts() {
  Host h1 = makeHost("h1", "10.0.0.11", "", true);
  Host h2 = makeHost("h2", "10.0.0.12", "", true);
  // Goes through pointers, since a list of the hosts themselves would hold copies and leave h1 and
  // h2 unfilled.
  for (Host* h : {&h1, &h2}) {
    h->cpuClass = "zen4";
    h->cpuModel = "AMD EPYC 9354P 32-Core Processor";
    h->vcpus = 64;
    h->memMiB = 262144;
    h->maxVCPUs = 128;
    h->maxMemMiB = 245760;
    h->allocatableVCPUs = 120;
    h->allocatableMemMiB = 229376;
    h->dataTotalGiB = 3576;
  }
  // Enrolled by itself, on an older kernel without pressure-stall figures.
  Host h3 = makeHost("h3", "10.0.1.13", "edge", false);
  h3.cpuClass = "zen3";
  h3.cpuModel = "AMD EPYC 7313P 16-Core Processor";
  h3.vcpus = 32;
  h3.memMiB = 131072;
  h3.maxVCPUs = 64;
  h3.maxMemMiB = 122880;
  // No allocatable figures are set for h3, so hostRecord works out its free slots from the maxima.
  h3.dataTotalGiB = 1788;
  h3.pressureStalls = false;
  return {h1, h2, h3};
}

void placeMachine(State& st, int64_t userId, const std::string& machineId) {
  // A user who is not found falls back to the default pool.
  const User* u = st.accounts.findUser(userId);
  std::string pool = u ? u->pool : std::string();
  // Chosen before the sandbox counts, so it is not weighed against itself.
  st.hosts.unplace(machineId);
  std::string host = chooseHost(st, pool);
  // Recorded even when no host was found: the empty host keeps the pool, and syncPlacement tries
  // again later.
  st.hosts.place(machineId, {std::move(host), std::move(pool)});
}

// The pool is a copy: callers may pass the one in the placement that unplace drops.
void movePool(State& st, const std::string& machineId, std::string pool) {
  st.hosts.unplace(machineId);
  std::string host = chooseHost(st, pool);
  st.hosts.place(machineId, {std::move(host), std::move(pool)});
}

void syncPlacement(State& st) {
  std::set<std::string> seen;
  for (auto& [userId, mine] : st.sandboxes)
    for (const MachineRecord* m : mine.machines.all()) {
      seen.insert(m->id);
      // A sandbox never placed goes to its user's pool; one still without a host is retried in the
      // pool it was given, which may differ from the user's.
      const Placement* p = st.hosts.placementOf(m->id);
      if (!p)
        placeMachine(st, userId, m->id);
      else if (p->host.empty())
        movePool(st, m->id, p->pool);
    }
  // Collected first, because unplace erases from the map this loop is reading.
  std::vector<std::string> gone;
  for (const auto& [id, p] : st.hosts.placement())
    if (!seen.contains(id)) gone.push_back(id);
  for (const auto& id : gone) st.hosts.unplace(id);
}

AdminHostRecord hostRecord(const State& st, const Host& h, TimePoint now) {
  Load l = loadOf(st, h.name);
  AdminHostRecord r;
  r.name = h.name;
  r.address = h.address;
  r.configured = h.configured;
  r.configDisabled = h.configDisabled;
  r.enrolled = h.enrolled;
  r.cpuClass = h.cpuClass;
  r.pool = h.pool;
  r.poolMismatch = h.poolMismatch;
  r.enabled = h.enabled;
  r.stale = h.stale();
  r.machines = l.machines;
  r.vcpus = h.vcpus;
  r.memMiB = h.memMiB;
  r.maxVCPUs = h.maxVCPUs;
  r.maxMemMiB = h.maxMemMiB;
  r.allocatableVCPUs = h.allocatableVCPUs;
  r.allocatableMemMiB = h.allocatableMemMiB;
  r.reservedVCPUs = l.reservedVCPUs;
  r.reservedMemMiB = l.reservedMemMiB;
  // A host that has never reported keeps its configured figures and reservations, but has neither
  // report nor reportedAt.
  if (!h.reporting) return r;

  // Reports come in whole seconds.
  auto at = sv::fromSystemClock(std::chrono::floor<std::chrono::seconds>(now - h.silentFor));
  r.reportedAt = at;
  HostReportRecord rep;
  rep.hostname = h.name;
  rep.kernelRelease = kKernelRelease;
  rep.cpuModel = h.cpuModel;
  rep.cpuClass = h.cpuClass;
  rep.vcpus = h.vcpus;
  rep.memMiB = h.memMiB;
  // Sandboxes touch about three quarters of their memory.
  int64_t usedMiB = kHostOverheadMiB + l.reservedMemMiB * 3 / 4;
  // With 8192 MiB reserved, 4096 + 6144 = 10240 MiB are in use, which leaves 251904 of 262144.
  // Overcommitted memory shows as 0, not as a negative figure.
  rep.freeMemMiB = std::max<int64_t>(0, h.memMiB - usedMiB);
  rep.dataTotalGiB = h.dataTotalGiB;
  rep.dataFreeGiB = std::max<int64_t>(0, h.dataTotalGiB - l.diskGiB);
  // The default template must be in the catalogue with nonzero CPUs and memory: the lookup is not
  // checked, and both are divisors below.
  const SpecRecord& size = findTemplate(kDefaultTemplate)->defaultSpec;
  int64_t cpuRoom = h.allocatableVCPUs.value_or(h.maxVCPUs) - l.reservedVCPUs;
  int64_t memRoom = h.allocatableMemMiB.value_or(h.maxMemMiB) - l.reservedMemMiB;
  // The scarcer resource decides, and part of a slot does not count. With room for 100 vCPUs and
  // 229376 MiB, a size of 2 vCPUs and 4096 MiB would give min(50, 56) = 50.
  rep.freeSlots = std::max<int64_t>(0, std::min(cpuRoom / size.vcpus, memRoom / size.memMiB));
  // The digest of the release name, so it changes only when that constant does.
  rep.kernelSha256 = sha256Hex(kKernelRelease);
  rep.firecrackerVersion = kVmmVersion;
  rep.machines = l.machines;
  for (const auto& t : templateCatalogue()) rep.templates.push_back(t.id);
  rep.templatesLocal.assign(l.templates.begin(), l.templates.end());
  rep.objectStore = true;

  HostLoadRecord load;
  load.sampledAt = at;
  // An idle host shows 2% and reservations add half their share of the CPUs: 32 reserved of 64
  // gives 0.02 + 0.25 = 0.27, and a load1 of 17.28. The cap matters because more vCPUs can be
  // reserved than the host has.
  double busy = rounded(std::min(1.0, 0.02 + 0.5 * static_cast<double>(l.reservedVCPUs) /
                                                 static_cast<double>(h.vcpus)),
                        3);
  load.cpuBusy = busy;
  load.load1 = rounded(busy * static_cast<double>(h.vcpus), 2);
  load.memTotalBytes = static_cast<uint64_t>(h.memMiB * kMiB);
  load.memAvailableBytes = static_cast<uint64_t>(rep.freeMemMiB * kMiB);
  // Left unset rather than zero, so that a host without these figures does not look like one
  // without pressure.
  if (h.pressureStalls) {
    load.psiCpuSome60 = rounded(busy * 10, 2);
    load.psiMemorySome60 = rounded(static_cast<double>(usedMiB) / h.memMiB, 2);
    load.psiIoSome60 = rounded(0.1 + busy, 2);
  }
  load.vmMemoryMaxBytes = static_cast<uint64_t>(h.maxMemMiB * kMiB);
  rep.load = load;
  r.report = std::move(rep);
  return r;
}

void startDrain(State& st, Host& h, TimePoint now) {
  // Set before the check below, so asking again during a drain disables the host once more but
  // keeps the progress made.
  h.enabled = false;
  Drain& d = st.hosts.drains[h.name];
  if (d.state == "draining") return;
  // A finished drain starts over: old failures are dropped and those sandboxes are tried again.
  d = Drain{};
  d.state = "draining";
  d.total = static_cast<int64_t>(machinesOn(st, h.name).size());
  // The step is copied, so a later change of the timing does not alter a drain under way.
  d.step = st.ops.timing.step;
  d.nextMove = now + d.step;
  finishIfDone(st, h.name, d);
}

HostDrainRecord drainRecord(const State& st, const Host& h) {
  HostDrainRecord r;
  r.host = h.name;
  r.state = "idle";
  auto it = st.hosts.drains.find(h.name);
  if (it == st.hosts.drains.end()) return r;
  const Drain& d = it->second;
  r.state = d.state;
  r.total = d.total;
  r.moved = d.moved;
  // Counted at each reading, so moved and remaining need not add up to total: of 5 sandboxes with
  // 2 moved and 1 deleted, 2 remain.
  r.remaining = static_cast<int64_t>(machinesOn(st, h.name).size());
  r.failed = d.failed;
  return r;
}

Advanced advanceDrains(State& st, TimePoint now) {
  Advanced out;
  bool syncing = std::any_of(st.hosts.drains.begin(), st.hosts.drains.end(),
                             [](const auto& d) { return d.second.state == "draining"; });
  if (!syncing) return out;
  // Sandboxes made or deleted meanwhile come and go from the hosts.
  syncPlacement(st);
  for (auto& [host, d] : st.hosts.drains) {
    // A move that waited for operations to end happens now, and the next a step later.
    if (d.waiting) d.nextMove = std::max(d.nextMove, now);
    d.waiting = false;
    // Catches up when time has jumped: with a move due at 10, a step of 2 and now at 15, it moves
    // at 10, 12 and 14 and leaves the next for 16.
    while (d.state == "draining" && d.nextMove <= now) {
      if (!moveOne(st, host, d)) {
        // The rest are busy: tried again as their operations end.
        d.waiting = true;
        break;
      }
      out.changed = true;
      d.nextMove += d.step;
      finishIfDone(st, host, d);
    }
    if (d.state == "draining") {
      // Covers sandboxes deleted since the last call: the drain can end without a move being made.
      finishIfDone(st, host, d);
      if (d.state != "draining") out.changed = true;
    }
    // A waiting drain gives no next time, as its move is already due; it goes on when this is
    // called after an operation has ended.
    if (d.state == "draining" && d.nextMove > now) {
      if (!out.next || d.nextMove < *out.next) out.next = d.nextMove;
    }
  }
  return out;
}

}  // namespace devserver
