/*
 * Works out how much a user may hold and tests a requested sandbox size against it. The built-in
 * figures are filled in first, then a user's own overrides replace them one by one. The checks
 * read only their arguments, so the caller must pass the limits already computed for the user
 * concerned.
 */
#include "devserver/machines/limits.h"

#include <fmt/format.h>

#include <algorithm>

#include "devserver/machines/sandbox_store.h"
#include "devserver/machines/templates.h"

namespace devserver {

UsageLimitsRecord usageLimits() {
  UsageLimitsRecord l;
  l.maxMachines = kMaxMachines;
  // The default template must be in the template list, because its spec is read straight through
  // the lookup's result.
  l.machineSpec = findTemplate(kDefaultTemplate)->defaultSpec;
  l.maxSnapshots = 50;
  l.maxStoredGiB = 500;
  l.maxImages = l.maxSnapshots;
  l.liveSnapshots = true;
  l.vault = VaultLimitsRecord{.maxItems = 100, .maxBytes = 1 << 20};
  return l;
}

UsageLimitsRecord usageLimits(const User& u) {
  UsageLimitsRecord l = usageLimits();
  const QuotaOverrides& q = u.quota;
  l.maxMachines = q.maxMachines.value_or(l.maxMachines);
  // One override sets both limits, which keeps images equal to snapshots as in the defaults.
  l.maxSnapshots = l.maxImages = q.maxSnapshots.value_or(l.maxSnapshots);
  l.maxStoredGiB = q.maxStoredGiB.value_or(l.maxStoredGiB);
  // Granted sizes widen what a new sandbox may ask for, to the largest of them.
  if (q.machineSpecs && !q.machineSpecs->empty()) {
    // CPUs and memory are raised separately: grants of 2 CPUs with 8192 MiB and 4 CPUs with 4096
    // MiB together allow 4 with 8192. A grant below the default lowers nothing.
    for (const MachineSize& size : *q.machineSpecs) {
      l.machineSpec->vcpus = std::max(l.machineSpec->vcpus, size.vcpus);
      l.machineSpec->memMiB = std::max(l.machineSpec->memMiB, size.memMiB);
    }
  }
  return l;
}

std::vector<MachineSize> defaultMachineSizes() {
  const SpecRecord& s = findTemplate(kDefaultTemplate)->defaultSpec;
  return {{s.vcpus, s.memMiB}};
}

std::vector<MachineSize> grantableMachineSizes() {
  return {{2, 4096}, {4, 8192}, {8, 16384}, {16, 32768}};
}

sv::Error checkNewSize(const SpecRecord& spec, const UsageLimitsRecord& limits) {
  SpecRecord largest = limits.machineSpec.value_or(SpecRecord{});
  if (spec.vcpus > largest.vcpus)
    return sv::Error::make(fmt::format("vcpus {} is over the limit of {} for your sandboxes",
                                       spec.vcpus, largest.vcpus));
  if (spec.memMiB > largest.memMiB)
    return sv::Error::make(fmt::format("memMiB {} is over the limit of {} for your sandboxes",
                                       spec.memMiB, largest.memMiB));
  return checkDisks(spec.rootDiskGiB, spec.persistentDiskGiB, limits);
}

sv::Error checkDisks(int64_t rootGiB, int64_t dataGiB, const UsageLimitsRecord& limits) {
  // With a limit of 500, a root disk of 100 leaves room for 400: data of 400 passes and 401 is
  // refused.
  int64_t max = limits.maxStoredGiB;
  // Each is compared on its own first, so that no sum can overflow.
  if (rootGiB <= max && dataGiB <= max - rootGiB) return {};
  return sv::Error::make(
      fmt::format("rootDiskGiB {} and persistentDiskGiB {} are over the storage limit: a "
                  "sandbox's disks may hold {} GiB together",
                  rootGiB, dataGiB, max));
}

}  // namespace devserver
