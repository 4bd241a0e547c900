// The limits each user is held to: the server's defaults, what an admin's overrides change,
// and the size checks of new and grown sandboxes.
#include "devserver/machines/limits.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace devserver {
namespace {

// An empty optional leaves that limit at its default, so quotaOf(9, {}, {}) overrides the number
// of sandboxes alone. Sizes can be left out, as few cases set them.
QuotaOverrides quotaOf(std::optional<int64_t> machines, std::optional<int64_t> snapshots,
                       std::optional<int64_t> storedGiB,
                       std::optional<std::vector<MachineSize>> sizes = std::nullopt) {
  return {machines, snapshots, storedGiB, sizes};
}

TEST(Limits, DefaultsAreWhatUsageReports) {
  UsageLimitsRecord l = usageLimits();
  EXPECT_EQ(l.maxMachines, 5);
  // The spec is optional and is dereferenced below, so its absence must end the test here.
  ASSERT_TRUE(l.machineSpec);
  EXPECT_EQ(l.machineSpec->vcpus, 4);
  EXPECT_EQ(l.machineSpec->memMiB, 8192);
  EXPECT_EQ(l.maxSnapshots, 50);
  EXPECT_EQ(l.maxImages, 50);
  EXPECT_EQ(l.maxStoredGiB, 500);
  EXPECT_EQ(defaultMachineSizes(), (std::vector<MachineSize>{{4, 8192}}));
  // A user with no overrides has exactly the defaults.
  UsageLimitsRecord plain = usageLimits(User{});
  EXPECT_EQ(plain.maxMachines, l.maxMachines);
  EXPECT_EQ(plain.maxSnapshots, l.maxSnapshots);
  EXPECT_EQ(plain.maxStoredGiB, l.maxStoredGiB);
  EXPECT_EQ(plain.machineSpec->vcpus, 4);
  EXPECT_EQ(plain.machineSpec->memMiB, 8192);
}

// Each case gives a user some overrides and then checks every limit, so an override that spills
// over into another limit fails too.
TEST(Limits, OverridesReplaceOnlyWhatTheySet) {
  struct Case {
    const char* what;
    QuotaOverrides quota;
    // The limits expected after the overrides. Images have no column, because they are expected to
    // equal snapshots.
    int64_t machines, snapshots, storedGiB, vcpus, memMiB;
  };
  // CPUs and memory are each the largest of the default and all granted sizes. With {16, 4096} and
  // {2, 16384} granted, CPUs are max(4, 16, 2) = 16 and memory is max(8192, 4096, 16384) = 16384,
  // a pair that no single grant names. An empty list of sizes is set but adds nothing, so the
  // default 4 and 8192 stay.
  const Case cases[] = {
      {"machines", quotaOf(9, {}, {}), 9, 50, 500, 4, 8192},
      {"snapshots, and images with them", quotaOf({}, 7, {}), 5, 7, 500, 4, 8192},
      {"storage", quotaOf({}, {}, 1000), 5, 50, 1000, 4, 8192},
      {"zero is a limit, not unset", quotaOf(0, 0, {}), 0, 0, 500, 4, 8192},
      {"the largest CPUs and memory of the granted sizes",
       quotaOf({}, {}, {}, std::vector<MachineSize>{{8, 16384}, {16, 32768}, {2, 4096}}), 5, 50,
       500, 16, 32768},
      {"each of the two on its own",
       quotaOf({}, {}, {}, std::vector<MachineSize>{{16, 4096}, {2, 16384}}), 5, 50, 500, 16,
       16384},
      {"smaller grants never shrink the default",
       quotaOf({}, {}, {}, std::vector<MachineSize>{{2, 4096}}), 5, 50, 500, 4, 8192},
      {"no sizes granted", quotaOf({}, {}, {}, std::vector<MachineSize>{}), 5, 50, 500, 4, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    User u;
    u.quota = c.quota;
    UsageLimitsRecord l = usageLimits(u);
    EXPECT_EQ(l.maxMachines, c.machines);
    EXPECT_EQ(l.maxSnapshots, c.snapshots);
    // The override for snapshots sets the limit for images as well.
    EXPECT_EQ(l.maxImages, c.snapshots);
    EXPECT_EQ(l.maxStoredGiB, c.storedGiB);
    ASSERT_TRUE(l.machineSpec);
    EXPECT_EQ(l.machineSpec->vcpus, c.vcpus);
    EXPECT_EQ(l.machineSpec->memMiB, c.memMiB);
  }
}

TEST(Limits, NewSizesStayWithinTheSpecAndTheStorage) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    // The persistent disk comes before the root disk here, while the messages name the root disk
    // first: {4, 8192, 251, 250} is reported as root 250 and persistent 251.
    SpecRecord spec;    // vcpus, memMiB, persistentDiskGiB, rootDiskGiB
    std::string error;  // empty: allowed
  };
  // The disks are judged by their sum, however it is split: 250 + 250 = 500 passes and 251 + 250 =
  // 501 does not. In the last two cases a plain 64-bit sum would overflow; wrapped round it would
  // be negative and so look smaller than 500.
  const Case cases[] = {
      {{4, 8192, 250, 250}, ""},
      {{1, 1, 0, 500}, ""},
      {{1, 1, 500, 0}, ""},
      {{5, 8192, 0, 0}, "vcpus 5 is over the limit of 4 for your sandboxes"},
      {{4, 8193, 0, 0}, "memMiB 8193 is over the limit of 8192 for your sandboxes"},
      // CPUs are checked before memory, and both before the disks.
      {{8, 9000, 900, 0}, "vcpus 8 is over the limit of 4 for your sandboxes"},
      {{4, 8192, 251, 250},
       "rootDiskGiB 250 and persistentDiskGiB 251 are over the storage limit: a sandbox's disks "
       "may hold 500 GiB together"},
      {{1, 1, 0, 501},
       "rootDiskGiB 501 and persistentDiskGiB 0 are over the storage limit: a sandbox's disks "
       "may hold 500 GiB together"},
      // Sizes whose sum would overflow are refused, not wrapped round to something small.
      {{1, 1, kMax, 1},
       fmt::format("rootDiskGiB 1 and persistentDiskGiB {} are over the storage limit: a "
                   "sandbox's disks may hold 500 GiB together",
                   kMax)},
      {{1, 1, kMax, kMax},
       fmt::format("rootDiskGiB {0} and persistentDiskGiB {0} are over the storage limit: a "
                   "sandbox's disks may hold 500 GiB together",
                   kMax)},
  };
  UsageLimitsRecord limits = usageLimits();
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {} {}", c.spec.vcpus, c.spec.memMiB, c.spec.rootDiskGiB,
                             c.spec.persistentDiskGiB));
    // An allowed size gives a result whose message is empty, so one comparison serves both
    // outcomes.
    EXPECT_EQ(checkNewSize(c.spec, limits).message(), c.error);
  }

  // Granted limits move every bound.
  User big;
  // Raises the bounds to 16 CPUs, 32768 MiB and 2000 GiB. The first check below sits exactly on
  // all three, with 1000 + 1000 GiB of disks, and each later one goes over a single bound by one.
  // A result that tests true is a refusal.
  big.quota = quotaOf({}, {}, 2000, std::vector<MachineSize>{{16, 32768}});
  UsageLimitsRecord granted = usageLimits(big);
  EXPECT_FALSE(checkNewSize({16, 32768, 1000, 1000}, granted));
  EXPECT_TRUE(checkNewSize({17, 32768, 0, 0}, granted));
  EXPECT_TRUE(checkNewSize({16, 32769, 0, 0}, granted));
  EXPECT_TRUE(checkNewSize({16, 32768, 1001, 1000}, granted));
}

}  // namespace
}  // namespace devserver
