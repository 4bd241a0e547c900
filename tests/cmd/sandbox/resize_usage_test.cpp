/*
 * Checks the admin help text and the resize and usage commands, mostly by running a fresh app per
 * case against the scripted server. The resize cases follow a lookup, a PATCH and a note that
 * depends on how the answer differs from the record looked up. The usage cases feed in service
 * records and compare the view or the JSON printed. Two tests call writeUsage directly, for a
 * failing stream and for a limit that the other cases don't reach.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/skelvane/admin/admin_help.h"
#include "cmd/skelvane/sandbox/sandbox.h"
#include "tests/api/scripted_server.h"
#include "tests/cmd/fixed_zone.h"
#include "tests/cmd/service_test.h"
#include "tests/cmd/test_app.h"
#include "tests/read_file.h"

namespace skelvane {
namespace {

using sv::testutil::readFile;
using testing::ScriptedServer;
using testing::TestApp;

TEST(AdminHelp, MatchesGoldenText) {
  const std::string golden = readFile(SKELVANE_TESTDATA "/golden/admin_help.txt");
  // Size, line count and ending are checked before the comparison, so a damaged golden file is
  // told apart from a changed help text. A deliberate change to the text needs new numbers here
  // too.
  EXPECT_EQ(golden.size(), 2741u);
  EXPECT_EQ(std::count(golden.begin(), golden.end(), '\n'), 45);
  EXPECT_TRUE(golden.ends_with(")\n"));
  EXPECT_EQ(adminHelp(), golden);
}

// The root size comes first in the arguments but second in the JSON; swapping the two would still
// compile.
std::string sizedMachine(int64_t rootGiB, int64_t diskGiB) {
  return R"({"id":"m_web","name":"web","state":"stopped","template":{"id":"agent-browser"},)"
         R"("spec":{"vcpus":4,"memMiB":8192,"persistentDiskGiB":)" +
         std::to_string(diskGiB) + R"(,"rootDiskGiB":)" + std::to_string(rootGiB) +
         R"(},"runtime":{"ready":false},"vault":true,"createdAt":"2026-06-09T01:05:00Z"})";
}

// An app with an API key against the scripted fake server. Local times are nine hours east of
// UTC; the clock reads 19:13:20 on 9 June 2026.
using ResizeUsageTest = testing::ServiceTest;

TEST_F(ResizeUsageTest, ResizeSendsOnlyTheGivenDisks) {
  struct Case {
    std::vector<std::string> flags;
    std::string body, answer, note;
  };
  // The note follows from the answer, not from the request. The lookup reports a root disk of 10
  // and a persistent disk of 20. In the first case 40 is asked for but the answer still says 10
  // and 20, so nothing changed. In the third the root stays at 10, but the other disk goes from 20
  // to 60, which is enough for the growth note.
  const Case cases[] = {
      {{"--disk-gib", "40"},
       R"({"persistentDiskGiB":40,"metadata":null})",
       sizedMachine(10, 20),
       "Nothing changed: the sandbox already has these disk sizes.\n"},
      {{"--root-gib=20"},
       R"({"rootDiskGiB":20,"metadata":null})",
       sizedMachine(20, 20),
       "Disks grow at the sandbox's next start.\n"},
      {{"--root-gib", "10", "--disk-gib", "60"},
       R"({"rootDiskGiB":10,"persistentDiskGiB":60,"metadata":null})",
       sizedMachine(10, 60),
       "Disks grow at the sandbox's next start.\n"},
  };
  // Every run looks the sandbox up first.
  srv.always("GET /v1/machines/web", 200, sizedMachine(10, 20));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A one-time answer for this run, next to the standing answer for the lookup above.
    srv.answer("PATCH /v1/machines/m_web", 200, c.answer);
    TestApp r;
    r.env = t.env;
    std::vector<std::string> args = {"resize", "web"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(r.run(args), 0) << r.err.str();
    EXPECT_EQ(r.out.str(),
              "NAME  STATE    TEMPLATE       CREATED\n"
              "web   Stopped  agent-browser  10:05\n");
    EXPECT_EQ(r.err.str(), c.note);
    auto seen = srv.seen();
    // Calling back() on an empty vector is undefined, so the test stops here if nothing arrived.
    // The log grows over all runs, which makes the last entry the PATCH of this run.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method + " " + seen.back().target, "PATCH /v1/machines/m_web");
    // Compared as text, so the order of the fields counts, as does the null metadata that is sent
    // along.
    EXPECT_EQ(seen.back().body, c.body);
    EXPECT_FALSE(seen.back().headers.find("Idempotency-Key")->second.empty());
  }
}

TEST_F(ResizeUsageTest, ResizeWrongUsePrintsAdminHelp) {
  // These mistakes end with the admin help, not with the global usage. In the second case "5" is
  // taken as the flag's value, which leaves no argument to name a sandbox.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"resize", "web"}, "skelvane: resize: give --root-gib and/or --disk-gib\n"},
      {{"resize", "--disk-gib", "5"}, "skelvane: resize: missing sandbox ID or name\n"},
      {{"resize", "--disk-gib", "five", "web"},
       "invalid value \"five\" for flag -disk-gib: parse error\n"},
  };
  for (const auto& [args, first] : cases) {
    SCOPED_TRACE(args.back());
    TestApp r;
    r.env = t.env;
    EXPECT_EQ(r.run(args), 2);
    EXPECT_TRUE(r.err.str().starts_with(first)) << r.err.str();
    EXPECT_TRUE(r.err.str().ends_with(adminHelp())) << r.err.str();
  }
  EXPECT_TRUE(srv.seen().empty());
}

// Usage records as the service writes them: counts, limits and the storage figures.
std::string usage(const std::string& computedAt, int64_t storedBytes, int64_t maxStoredGiB) {
  // computedAt goes in without added quotes, so the caller passes either a quoted time or a bare
  // null.
  return R"({"computedAt":)" + computedAt + R"(,"logicalBytes":1,"storedBytes":)" +
         std::to_string(storedBytes) +
         R"(,"exclusiveBytes":2,"machines":2,"snapshots":1,"images":0,"limits":{"maxMachines":5,)"
         R"("machineSpec":{"vcpus":4,"memMiB":8192,"persistentDiskGiB":0},"maxSnapshots":10,)"
         R"("maxStoredGiB":)" +
         std::to_string(maxStoredGiB) + R"(,"maxImages":0}})";
}

constexpr int64_t kGiB = 1073741824;
// The inner quotes belong to the value, as usage() adds none. The view shows this time as 18:00
// local.
const std::string kAt = R"("2026-06-09T09:00:00Z")";

TEST_F(ResizeUsageTest, UsageView) {
  const std::string head =
      "Sandboxes:     2 / 5\n"
      "Sandbox size:  4 vCPU · 8 GB\n"
      "Snapshots:     1 / 10\n";
  struct Case {
    std::string name, answer, storage;
  };
  // 3435973837 bytes divided by 1073741824 gives 3.2 GiB, well under the limit. 46 of 50 GiB is
  // 92% and brings the warning; 51 of 50 is past the limit and brings the other note. A limit of 0
  // means none, so neither a second amount nor a note appears. Without a computed time the 60 GiB
  // are ignored, though they exceed the limit.
  const Case cases[] = {
      {"under the warning", usage(kAt, 3435973837, 50),
       "Storage:       3.2 GiB / 50 GiB (as of 18:00; updated hourly)\n"},
      {"not computed: no note however much is stored", usage("null", 60 * kGiB, 50),
       "Storage:       not computed yet (updated hourly)\n"},
      {"no limit: no amount and no note", usage(kAt, 60 * kGiB, 0),
       "Storage:       60 GiB (as of 18:00; updated hourly)\n"},
      {"92 percent", usage(kAt, 46 * kGiB, 50),
       "Storage:       46 GiB / 50 GiB (as of 18:00; updated hourly)\n"
       "Storage is 92% used (46 GiB of 50 GiB). At the limit, new sandboxes and snapshots are "
       "refused; delete snapshots or sandboxes you no longer need to free space.\n"},
      {"full", usage(kAt, 51 * kGiB, 50),
       "Storage:       51 GiB / 50 GiB (as of 18:00; updated hourly)\n"
       "Storage is full (51 GiB of 50 GiB). New sandboxes and snapshots are refused until you "
       "delete snapshots or sandboxes you no longer need. Usage is updated hourly.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    srv.answer("GET /v1/usage", 200, c.answer);
    TestApp r;
    r.env = t.env;
    EXPECT_EQ(r.run({"usage"}), 0) << r.err.str();
    EXPECT_EQ(r.out.str(), head + c.storage);
    // The storage notes are part of the view on standard output, so the error stream stays empty.
    EXPECT_EQ(r.err.str(), "");
  }
}

TEST_F(ResizeUsageTest, UsageWithoutSandboxSize) {
  srv.answer("GET /v1/usage", 200,
             R"({"computedAt":null,"machines":0,"snapshots":0,"limits":{"maxMachines":5,)"
             R"("maxSnapshots":10}})");
  EXPECT_EQ(t.run({"usage"}), 0) << t.err.str();
  // Without a machineSpec the size row is dropped, and the label column narrows to fit the longest
  // label left.
  EXPECT_EQ(t.out.str(),
            "Sandboxes:  0 / 5\n"
            "Snapshots:  0 / 10\n"
            "Storage:    not computed yet (updated hourly)\n");
}

TEST_F(ResizeUsageTest, UsageJSONKeepsWhatTheViewLeavesOut) {
  srv.answer("GET /v1/usage", 200,
             R"({"computedAt":"2026-06-09T09:00:00Z","logicalBytes":10,"storedBytes":8,)"
             R"("exclusiveBytes":4,"machines":1,"snapshots":0,"images":0,)"
             R"("limits":{"maxMachines":5,"maxSnapshots":10,"maxStoredGiB":50,"maxImages":0,)"
             R"("vault":{"maxItems":100,"maxBytes":65536}},)"
             R"("storage":{"machines":[{"id":"m_web","name":"web","state":"stopped","sizeBytes":6,)"
             R"("diskBytes":5,"snapshots":1,"snapshotBytes":2}],"deletedMachineSnapshots":0,)"
             R"("deletedMachineSnapshotBytes":0}})");
  EXPECT_EQ(t.run({"usage", "--json"}), 0) << t.err.str();
  // The per-machine storage, the vault limits and the logical and exclusive byte counts appear
  // here and not in the view. The absent machineSpec is left out, not printed with zeros.
  EXPECT_EQ(t.out.str(), R"({
  "computedAt": "2026-06-09T09:00:00Z",
  "logicalBytes": 10,
  "storedBytes": 8,
  "exclusiveBytes": 4,
  "machines": 1,
  "snapshots": 0,
  "images": 0,
  "limits": {
    "maxMachines": 5,
    "maxSnapshots": 10,
    "maxStoredGiB": 50,
    "maxImages": 0,
    "vault": {
      "maxItems": 100,
      "maxBytes": 65536
    }
  },
  "storage": {
    "machines": [
      {
        "id": "m_web",
        "name": "web",
        "state": "stopped",
        "sizeBytes": 6,
        "diskBytes": 5,
        "snapshots": 1,
        "snapshotBytes": 2
      }
    ],
    "deletedMachineSnapshots": 0,
    "deletedMachineSnapshotBytes": 0
  }
}
)");
}

TEST(WriteUsage, ReportsAFailedWrite) {
  std::ostringstream out;
  // With badbit set, any output to the stream fails, and writeUsage must report that through its
  // return value.
  out.setstate(std::ios::badbit);
  EXPECT_TRUE(writeUsage(out, skelvaneapi::Usage{}, sv::Time::unix(1781000000, 0)));
}

// A limit too large to express in bytes is shown as it is, not through an overflowing product.
TEST(WriteUsage, HugeStorageLimit) {
  skelvaneapi::Usage u;
  u.ComputedAt = sv::Time::unix(1781000000, 0);
  u.StoredBytes = 1073741824;
  // The largest int64. Multiplied by 1073741824 to get bytes, it would overflow. The expected text
  // ends in 808, not 807, because the nearest double to this value is 2^63.
  u.Limits.MaxStoredGiB = 9223372036854775807;
  std::ostringstream out;
  ASSERT_FALSE(writeUsage(out, u, sv::Time::unix(1781000000, 0)));
  EXPECT_NE(out.str().find("Storage:    1.0 GiB / 9223372036854775808 GiB"), std::string::npos)
      << out.str();
}

TEST_F(ResizeUsageTest, UsageTakesNoArguments) {
  EXPECT_EQ(t.run({"usage", "now"}), 2);
  EXPECT_TRUE(t.err.str().starts_with("skelvane: usage takes no arguments (got now)\n"));
  EXPECT_TRUE(srv.seen().empty());
}

}  // namespace
}  // namespace skelvane
