// What each user may hold here, as GET /v1/usage reports it, and the checks that hold
// requests to it. Going over a limit is a quota refusal: 429 quota_exceeded.
#pragma once

#include <cstdint>

#include "devserver/sandbox_records.h"
#include "internal/error.h"

namespace devserver {

// The limits every user has.
UsageLimitsRecord usageLimits();

// A new sandbox's size: CPUs and memory no more than the limits' machineSpec, and
// checkDisks.
sv::Error checkNewSize(const SpecRecord& spec);

// A sandbox's disks, root and /data together (each not negative), within the storage limit.
sv::Error checkDisks(int64_t rootGiB, int64_t dataGiB);

}  // namespace devserver
