/*
 * Checks how the admin hosts commands present hosts and drive a drain. The first tests call the
 * formatting functions directly with hand-made records, covering missing values, rounding and the
 * order of the status checks. The rest run command lines against a scripted service: each test
 * queues its JSON answers first, then runs the command and compares the exit status, both output
 * streams and sometimes the requests. Answers to the same request are served in the order they
 * were queued, which is how a drain's progress is played out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/admin/admin_help.h"
#include "internal/record.h"
#include "tests/cmd/service_json.h"
#include "tests/cmd/service_test.h"

namespace skelvane {
namespace {

using skelvaneapi::AdminHost;
using skelvaneapi::HostDrain;
using skelvaneapi::HostLoadReport;
using skelvaneapi::HostReport;
using testing::ServiceTest;

// The status is the first reason a host cannot take sandboxes, in a fixed order of checks.
TEST(HostStatus, FirstMatchWins) {
  // Only the presence of a report matters to the status, so an empty one will do.
  const HostReport report{};
  struct Case {
    const char* what;
    AdminHost host;
    std::string want;
  };
  // The order is: neither configured nor enrolled, disabled, no report, stale, pool mismatch,
  // enrolled, plain ok. Most cases also set the flag of a later reason, so swapping two checks
  // makes one of them fail. For instance, a host that is both disabled and stale must read
  // "disabled in server.json".
  const Case cases[] = {
      {"unknown to the server", {.ConfigDisabled = true, .Report = report}, "not in server.json"},
      {"disabled even when stale",
       {.Configured = true, .ConfigDisabled = true, .Report = report, .Stale = true},
       "disabled in server.json"},
      {"enrolled but disabled",
       {.ConfigDisabled = true, .Enrolled = true},
       "disabled in server.json"},
      {"no report before stale", {.Configured = true, .Stale = true}, "no report"},
      {"enrolled without report", {.Enrolled = true}, "no report"},
      {"stale before a mismatch",
       {.Configured = true, .PoolMismatch = "x", .Report = report, .Stale = true},
       "stale"},
      {"pool mismatch before enrolled",
       {.Configured = true, .Enrolled = true, .PoolMismatch = "x", .Report = report},
       "pool mismatch"},
      {"enrolled", {.Enrolled = true, .Report = report}, "ok (enrolled)"},
      {"configured and enrolled",
       {.Configured = true, .Enrolled = true, .Report = report},
       "ok (enrolled)"},
      {"configured", {.Configured = true, .Report = report}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(hostStatus(c.host), c.want) << c.what;
}

TEST(HostDiskColumn, Cells) {
  struct Case {
    std::optional<HostReport> report;
    std::string want;
  };
  // Nothing free and no total reads as unknown and gives "-", but 0 of 400 is a real, full disk
  // and gives "0 B/400.0 GiB (0%)". Sizes change unit at 1024: 2048 GiB is 2.0 TiB, 3000 GiB is
  // 2.9 TiB, and 2048/3000 is 68%. The share is not capped, so 500 of 400 shows 125%.
  const Case cases[] = {
      {std::nullopt, "-"},
      {HostReport{}, "-"},
      {HostReport{.DataFreeGiB = -1, .DataTotalGiB = -5}, "-"},
      // Without a total the free size stands alone.
      {HostReport{.DataFreeGiB = 100}, "100.0 GiB"},
      {HostReport{.DataFreeGiB = 100, .DataTotalGiB = -1}, "100.0 GiB"},
      {HostReport{.DataFreeGiB = 100, .DataTotalGiB = 400}, "100.0 GiB/400.0 GiB (25%)"},
      {HostReport{.DataFreeGiB = 0, .DataTotalGiB = 400}, "0 B/400.0 GiB (0%)"},
      {HostReport{.DataFreeGiB = 2048, .DataTotalGiB = 3000}, "2.0 TiB/2.9 TiB (68%)"},
      // Halves round to even: 1/8 is 12.5 %, 3/8 is 37.5 %.
      {HostReport{.DataFreeGiB = 1, .DataTotalGiB = 8}, "1.0 GiB/8.0 GiB (12%)"},
      {HostReport{.DataFreeGiB = 3, .DataTotalGiB = 8}, "3.0 GiB/8.0 GiB (38%)"},
      {HostReport{.DataFreeGiB = 500, .DataTotalGiB = 400}, "500.0 GiB/400.0 GiB (125%)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(hostDiskColumn(c.report), c.want);
  }
}

TEST(HostLoadColumns, Cells) {
  // These values sit on or near rounding edges: 333 of 1000 bytes is 33%, 0.25 is an exact half
  // and rounds to the even 0.2, and 12.35 is stored slightly below its decimal value, so it prints
  // as 12.3.
  const HostLoadReport full{.CPUBusy = 0.425,
                            .MemTotalBytes = 1000,
                            .MemAvailableBytes = 333,
                            .PSICPUSome60 = 0.25,
                            .PSIMemorySome60 = 12.35};
  struct Case {
    const char* what;
    std::optional<HostReport> report;
    std::string cpu, mem, psi;
  };
  // An unset value gives "-" while a measured zero gives "0%", so the two must stay distinct. The
  // pressure cell is memory first, then CPU, and needs both: either one alone gives "-". The
  // UINT64_MAX case guards the share against overflow, since multiplying such a byte count by 100
  // in 64-bit integers would wrap instead of giving 50%.
  const Case cases[] = {
      {"no report", std::nullopt, "-", "-", "-"},
      {"no load", HostReport{}, "-", "-", "-"},
      {"everything", HostReport{.Load = full}, "42%", "33%", "12.3/0.2"},
      {"an empty load", HostReport{.Load = HostLoadReport{}}, "-", "-", "-"},
      {"idle and full",
       HostReport{.Load = HostLoadReport{.CPUBusy = 0, .MemTotalBytes = 8, .MemAvailableBytes = 8}},
       "0%", "100%", "-"},
      {"memory pressure alone",
       HostReport{.Load = HostLoadReport{.MemTotalBytes = UINT64_MAX,
                                         .MemAvailableBytes = UINT64_MAX / 2,
                                         .PSIMemorySome60 = 1}},
       "-", "50%", "-"},
      {"cpu pressure alone", HostReport{.Load = HostLoadReport{.PSICPUSome60 = 1}}, "-", "-", "-"},
      {"busy beyond one", HostReport{.Load = HostLoadReport{.CPUBusy = 1.005}}, "100%", "-", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const hostLoadCells got = hostLoadColumns(c.report);
    EXPECT_EQ(got.cpu, c.cpu);
    EXPECT_EQ(got.memAvail, c.mem);
    EXPECT_EQ(got.psi, c.psi);
  }
}

TEST(DrainLine, CountsFailuresOnlyWhenThereAreSome) {
  // With an empty list of failures the line stops after the remaining count, with no "0 failed".
  EXPECT_EQ(drainLine({.Host = "h1", .State = "draining", .Total = 5, .Moved = 3, .Remaining = 2}),
            "h1: draining, 3/5 moved, 2 remaining");
  EXPECT_EQ(drainLine({.Host = "h1",
                       .State = "failed",
                       .Total = 5,
                       .Moved = 3,
                       .Remaining = 0,
                       .Failed = {{"m_a", "x"}, {"m_b", "y"}}}),
            "h1: failed, 3/5 moved, 0 remaining, 2 failed");
}

// The given fields are pasted after a trailing comma, so they must be non-empty and must neither
// start nor end with a comma, or the JSON breaks.
std::string host(const std::string& fields) {
  return R"({"name":"h1","address":"10.0.0.1","configured":true,"enabled":true,)" + fields + "}";
}

// This is a run of fields and not a whole object: the closing braces end the load and the report,
// and reportedAt stands beside the report in the host.
const std::string kReport =
    R"("report":{"freeSlots":12,"dataFreeGiB":100,"dataTotalGiB":400,)"
    R"("load":{"sampledAt":"2026-06-09T01:00:00Z","cpuBusy":0.5,"memTotalBytes":4,)"
    R"("memAvailableBytes":1,"psiCpuSome60":0.5,"psiMemorySome60":1.25}},)"
    R"("reportedAt":"2026-06-09T01:02:03Z")";

struct HostsTest : ServiceTest {};

TEST_F(HostsTest, ListWithoutPools) {
  // The first host has every value and the second lacks most of them. It gives no allocatable
  // amounts, so its cells show the reserved figure alone: 512.0 MiB, where h1 has 24576/393216 MiB
  // as 24.0 GiB/384.0 GiB.
  srv.answer("GET /v1/admin/hosts", 200,
             R"({"hosts":[)" +
                 host(R"("cpuClass":"zen4","machines":3,"reservedVCPUs":12,"allocatableVCPUs":96,)"
                      R"("reservedMemMiB":24576,"allocatableMemMiB":393216,)" +
                      kReport) +
                 "," +
                 R"({"name":"h2","address":"10.0.0.2","enrolled":true,"enabled":false,)"
                 R"("report":null,"reportedAt":"2026-06-08T23:00:00Z","machines":0,)"
                 R"("reservedVCPUs":0,"reservedMemMiB":512})" +
                 "]}");
  EXPECT_EQ(t.run({"admin", "hosts", "ls"}), 0) << t.err.str();
  // Times are shown in a zone nine hours ahead of UTC: 01:02 becomes 10:02, and 23:00 on the 8th
  // becomes 08:00 on the 9th. The second host shows a time although its status is "no report",
  // because the two come from separate fields.
  EXPECT_EQ(t.out.str(),
            "NAME  ADDRESS   CPU CLASS  SCHEDULING  STATUS     MACHINES  VCPUS (RESERVED/ALLOC)  "
            "MEMORY (RESERVED/ALLOC)  FREE SLOTS  DISK FREE                  CPU  MEM AVAIL  "
            "PSI MEM/CPU  REPORTED\n"
            "h1    10.0.0.1  zen4       on          ok         3         12/96                   "
            "24.0 GiB/384.0 GiB       12          100.0 GiB/400.0 GiB (25%)  50%  25%        "
            "1.2/0.5      2026-06-09 10:02\n"
            "h2    10.0.0.2  -          off         no report  0         0                       "
            "512.0 MiB                -           -                          -    -          "
            "-            2026-06-09 08:00\n");
  EXPECT_EQ(t.err.str(), "");
}

// One pooled host puts the column in front of every row; a host never heard from says so.
TEST_F(HostsTest, OnePooledHostAddsThePoolColumn) {
  srv.answer("GET /v1/admin/hosts", 200,
             R"({"hosts":[)" + host(R"("pool":"gpu","report":null,"reportedAt":null)") + "," +
                 R"({"name":"h2","address":"a2","configured":true,"enabled":true,"report":null})" +
                 "]}");
  // The aliases "host" and "list" are used here on purpose of coverage: they must reach the same
  // listing as "hosts ls".
  EXPECT_EQ(t.run({"admin", "host", "list"}), 0) << t.err.str();
  const std::string out = t.out.str();
  EXPECT_TRUE(out.starts_with("POOL  NAME  ADDRESS   CPU CLASS")) << out;
  EXPECT_NE(out.find("\ngpu   h1    10.0.0.1  -"), std::string::npos) << out;
  // The host without a pool gets a blank cell of the same width, so the later columns stay
  // aligned.
  EXPECT_NE(out.find("\n      h2    a2        -"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("  never\n")) << out;
}

TEST_F(HostsTest, ListAsJSON) {
  srv.answer("GET /v1/admin/hosts", 200, R"({"hosts":[{"name":"h<1>","report":null}]})");
  EXPECT_EQ(t.run({"admin", "hosts", "ls", "--json"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "{\n  \"hosts\": [\n    {\n      \"name\": \"h\\u003c1\\u003e\",\n"
            "      \"address\": \"\",\n      \"configured\": false,\n"
            "      \"configDisabled\": false,\n      \"enrolled\": false,\n"
            "      \"enabled\": false,\n      \"report\": null,\n      \"reportedAt\": null,\n"
            "      \"stale\": false,\n      \"machines\": 0,\n      \"vcpus\": 0,\n"
            "      \"memMiB\": 0,\n      \"maxVCPUs\": 0,\n      \"maxMemMiB\": 0,\n"
            "      \"allocatableVCPUs\": null,\n      \"allocatableMemMiB\": null,\n"
            "      \"reservedVCPUs\": 0,\n      \"reservedMemMiB\": 0\n    }\n  ]\n}\n");
}

TEST_F(HostsTest, EnableAndDisable) {
  struct Case {
    std::string word, answer, out, err;
  };
  // The text follows the service's answer, such as the 4 machines that keep running. The note
  // about server.json goes to standard error and leaves the status at 0, because the change itself
  // succeeded.
  const Case cases[] = {
      {"enable", host(R"("machines":4)"), "Host h1: scheduling on.\n", ""},
      {"disable", R"({"name":"h1","enabled":false,"machines":4})",
       "Host h1: scheduling off. New machines go elsewhere; the 4 already there keep running.\n",
       ""},
      {"enable", R"({"name":"h1","enabled":true,"configDisabled":true})",
       "Host h1: scheduling on.\n", "Note: server.json disables h1, and that still wins.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word + " " + c.answer);
    srv.answer("PATCH /v1/admin/hosts/h1", 200, c.answer);
    auto r = runFresh({"admin", "hosts", c.word, "h1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // The last request seen is the one just made; its body must hold the enabled field and nothing
    // else.
    EXPECT_EQ(srv.seen().back().body,
              c.word == "enable" ? R"({"enabled":true})" : R"({"enabled":false})");
  }
}

// The total is fixed at 4 whatever the other counts are, and failed is raw JSON that must be a
// whole array.
std::string drain(const std::string& state, int moved, int remaining,
                  const std::string& failed = "[]") {
  return R"({"host":"h1","state":")" + state + R"(","total":4,"moved":)" + std::to_string(moved) +
         R"(,"remaining":)" + std::to_string(remaining) + R"(,"failed":)" + failed + "}";
}

// A drain followed with --wait on the fake clock: every pause is the poll interval, and a
// line is written only when the progress changes.
struct DrainTest : ServiceTest {
  std::vector<std::chrono::nanoseconds> slept;
  DrainTest() {
    // Returning an empty error means the pause ended normally, so the wait goes on to its next
    // read without any real time passing.
    t.a.sleep = [this](const sv::Context&, std::chrono::nanoseconds d) {
      slept.push_back(d);
      return sv::Error();
    };
  }
};

TEST_F(DrainTest, WaitShowsEachChangeOnce) {
  srv.answer("POST /v1/admin/hosts/h1/drain", 200, drain("draining", 0, 4));
  // The first read repeats the 0/4 of the starting answer and prints nothing, and the three reads
  // at 1/4 print one line. That leaves three progress lines from six unfinished states.
  for (auto [moved, remaining] : {std::pair{0, 4}, {1, 3}, {1, 3}, {1, 3}, {3, 1}})
    srv.answer("GET /v1/admin/hosts/h1/drain", 200, drain("draining", moved, remaining));
  srv.answer("GET /v1/admin/hosts/h1/drain", 200, drain("done", 4, 0));
  EXPECT_EQ(t.run({"admin", "hosts", "drain", "h1", "--wait", "--poll", "2s"}), 0) << t.err.str();
  EXPECT_EQ(t.err.str(),
            "h1: draining, 0/4 moved, 4 remaining\n"
            "h1: draining, 1/4 moved, 3 remaining\n"
            "h1: draining, 3/4 moved, 1 remaining\n");
  EXPECT_EQ(t.out.str(), "h1: done, 4/4 moved, 0 remaining\n");
  // There is a pause before each read, the first included, and none after the final one: six reads
  // make six pauses, and with the starting POST seven requests.
  EXPECT_EQ(slept, std::vector<std::chrono::nanoseconds>(6, std::chrono::seconds(2)));
  EXPECT_EQ(requests().front(), "POST /v1/admin/hosts/h1/drain");
  EXPECT_EQ(requests().size(), 7u);
}

TEST_F(DrainTest, AFailedDrainExitsOneAfterItsReport) {
  srv.answer("POST /v1/admin/hosts/h1/drain", 200, drain("draining", 0, 4));
  // The count of failures comes from the list: moved and remaining already add up to the total of
  // 4, yet the line says 2 failed.
  srv.answer(
      "GET /v1/admin/hosts/h1/drain", 200,
      drain("failed", 2, 2,
            R"([{"machine":"m_a","error":"no capacity"},{"machine":"m_b","error":"busy"}])"));
  EXPECT_EQ(t.run({"admin", "hosts", "drain", "h1", "--wait"}), 1);
  // The report with its reason for each machine goes to standard output even though the command
  // fails; the summary error follows on standard error.
  EXPECT_EQ(t.out.str(),
            "h1: failed, 2/4 moved, 2 remaining, 2 failed\n"
            "  m_a: no capacity\n"
            "  m_b: busy\n");
  EXPECT_EQ(t.err.str(),
            "h1: draining, 0/4 moved, 4 remaining\n"
            "skelvane: draining h1 failed for 2 machines (move or stop them, then drain again)\n");
  // Without --poll the interval is 5 s, and the failed state ends the wait after one pause.
  EXPECT_EQ(slept, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(5)});
}

// --status reads without starting; with --wait, no drain at all is a failure.
TEST_F(DrainTest, StatusOfAnIdleHost) {
  // No POST is scripted, since --status must not start a drain. The odd 0/4 comes from the
  // helper's fixed total.
  srv.answer("GET /v1/admin/hosts/h1/drain", 200, drain("idle", 0, 0));
  EXPECT_EQ(t.run({"admin", "hosts", "drain", "--status", "h1"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), "h1: idle, 0/4 moved, 0 remaining\n");
  EXPECT_EQ(t.err.str(), "");

  srv.answer("GET /v1/admin/hosts/h1/drain", 200, drain("idle", 0, 0));
  // The same idle answer that was a success above now gives status 1, because there is nothing to
  // wait for. The report is still printed, and the wait ends without a pause.
  auto r = runFresh({"admin", "hosts", "drain", "h1", "--status", "--wait"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "h1: idle, 0/4 moved, 0 remaining\n");
  EXPECT_EQ(r.err, "skelvane: h1 is not being drained (start it: skelvane admin hosts drain h1)\n");
  EXPECT_TRUE(slept.empty());
}

TEST_F(DrainTest, StartingWithoutWaitingTellsHowToFollow) {
  srv.answer("POST /v1/admin/hosts/h1/drain", 200, drain("draining", 0, 4));
  EXPECT_EQ(t.run({"admin", "hosts", "drain", "h1"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), "h1: draining, 0/4 moved, 4 remaining\n");
  // The hint goes to standard error, so standard output holds the progress line alone.
  EXPECT_EQ(t.err.str(),
            "Scheduling on h1 is off. Follow the drain with: skelvane admin hosts drain h1 "
            "--status (or --wait)\n");
  EXPECT_TRUE(slept.empty());
}

TEST_F(DrainTest, WaitWithJSONKeepsProgressOnStderr) {
  srv.answer("POST /v1/admin/hosts/h1/drain", 200, drain("draining", 1, 3));
  // The state decides the outcome, not the counts: all 4 machines have moved, but idle is not
  // done, so the command exits with 1.
  srv.answer("GET /v1/admin/hosts/h1/drain", 200, drain("idle", 4, 0));
  EXPECT_EQ(t.run({"admin", "hosts", "drain", "h1", "--wait", "--json"}), 1);
  // Standard output must remain one valid JSON document, which is why the progress lines go
  // elsewhere.
  EXPECT_EQ(t.out.str(),
            "{\n  \"host\": \"h1\",\n  \"state\": \"idle\",\n  \"total\": 4,\n  \"moved\": 4,\n"
            "  \"remaining\": 0,\n  \"failed\": []\n}\n");
  EXPECT_TRUE(
      t.err.str().starts_with("h1: draining, 1/4 moved, 3 remaining\nskelvane: h1 is not "
                              "being drained"))
      << t.err.str();
}

// An interrupt during the pause ends the wait with the cancellation error.
TEST_F(DrainTest, CancelledWaitEndsTheCommand) {
  // This replaces the fixture's sleep with one that fails at once. No read is scripted, since the
  // wait has to end in its first pause.
  t.a.sleep = [](const sv::Context&, std::chrono::nanoseconds) {
    return sv::Error::make("context canceled");
  };
  srv.answer("POST /v1/admin/hosts/h1/drain", 200, drain("draining", 0, 4));
  EXPECT_EQ(t.run({"admin", "hosts", "drain", "h1", "--wait"}), 1);
  EXPECT_TRUE(t.err.str().ends_with("skelvane: context canceled\n")) << t.err.str();
  // No final state was read, so no report is printed.
  EXPECT_EQ(t.out.str(), "");
}

TEST_F(DrainTest, AFailedReadEndsTheWait) {
  srv.answer("POST /v1/admin/hosts/h1/drain", 200, drain("draining", 0, 4));
  // The first read fails, and the wait must pass the service's error on with status 1 instead of
  // treating it as progress.
  srv.answer("GET /v1/admin/hosts/h1/drain", 404, testing::apiErrorJSON("not_found", "no host"));
  EXPECT_EQ(t.run({"admin", "hosts", "drain", "h1", "--wait"}), 1);
  EXPECT_TRUE(t.err.str().ends_with("skelvane: error not_found: no host\n")) << t.err.str();
}

}  // namespace
}  // namespace skelvane
