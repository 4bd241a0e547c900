#include "devserver/limits.h"

#include <fmt/format.h>

#include "devserver/sandbox_store.h"
#include "devserver/templates.h"

namespace devserver {

UsageLimitsRecord usageLimits() {
  UsageLimitsRecord l;
  l.maxMachines = kMaxMachines;
  l.machineSpec = findTemplate(kDefaultTemplate)->defaultSpec;
  l.maxSnapshots = 50;
  l.maxStoredGiB = 500;
  l.maxImages = l.maxSnapshots;
  l.liveSnapshots = true;
  l.vault = VaultLimitsRecord{.maxItems = 100, .maxBytes = 1 << 20};
  return l;
}

sv::Error checkNewSize(const SpecRecord& spec) {
  // Nobody here is granted larger sizes, so the size of new sandboxes is the largest.
  SpecRecord largest = usageLimits().machineSpec.value_or(SpecRecord{});
  if (spec.vcpus > largest.vcpus)
    return sv::Error::make(fmt::format("vcpus {} is over the limit of {} for your sandboxes",
                                       spec.vcpus, largest.vcpus));
  if (spec.memMiB > largest.memMiB)
    return sv::Error::make(fmt::format("memMiB {} is over the limit of {} for your sandboxes",
                                       spec.memMiB, largest.memMiB));
  return checkDisks(spec.rootDiskGiB, spec.persistentDiskGiB);
}

sv::Error checkDisks(int64_t rootGiB, int64_t dataGiB) {
  int64_t max = usageLimits().maxStoredGiB;
  // Each is compared on its own first, so that no sum can overflow.
  if (rootGiB <= max && dataGiB <= max - rootGiB) return {};
  return sv::Error::make(
      fmt::format("rootDiskGiB {} and persistentDiskGiB {} are over the storage limit: a "
                  "sandbox's disks may hold {} GiB together",
                  rootGiB, dataGiB, max));
}

}  // namespace devserver
