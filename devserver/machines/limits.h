// What each user may hold here, as GET /v1/usage reports it, and the checks that hold
// requests to it. Going over a limit is a quota refusal: 429 quota_exceeded. Admins may give
// a user limits of their own (QuotaOverrides); the rest take the server's defaults.
#pragma once

#include <cstdint>
#include <vector>

#include "devserver/accounts/accounts.h"
#include "devserver/machines/records.h"
#include "internal/error.h"

namespace devserver {

// The server's defaults, which every user without overrides has.
UsageLimitsRecord usageLimits();
// The limits in force for u.
UsageLimitsRecord usageLimits(const User& u);

// The sizes new sandboxes may have by default, and those an admin may grant.
std::vector<MachineSize> defaultMachineSizes();
std::vector<MachineSize> grantableMachineSizes();

// A new sandbox's size: CPUs and memory no more than the limits' machineSpec, and
// checkDisks.
sv::Error checkNewSize(const SpecRecord& spec, const UsageLimitsRecord& limits);

// A sandbox's disks, root and /data together (each not negative), within the storage limit.
sv::Error checkDisks(int64_t rootGiB, int64_t dataGiB, const UsageLimitsRecord& limits);

}  // namespace devserver
