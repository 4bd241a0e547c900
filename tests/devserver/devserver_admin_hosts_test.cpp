// Hosts on the devserver: their records and figures, placement on and off, and drains that
// move sandboxes one operation step at a time on a fake clock.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tests/devserver/admin_fixture.h"

namespace sv::e2e {
namespace {

using AdminHosts = AdminTest;
using nlohmann::json;

// Spliced as it stands into the expected texts below, so the order and spacing of the names count.
constexpr const char* kTemplates =
    R"(["agent-browser","ubuntu-24.04","python-3.12","agent-browser-canary"])";
constexpr const char* kKernelSha =
    "787d60c4f5e78fa8186f542dafbd9143b34c918703d4a26d03024b86045e8f37";

TEST_F(AdminHosts, EachHostIsListedWithFiguresThatFollowFromItsSandboxes) {
  // A fatal failure inside a helper only returns from that helper. The macro makes it end the test
  // too, before anything is asked of a server that did not start.
  ASSERT_NO_FATAL_FAILURE(startFake());
  signInBoth();
  devMachine({{"name", "web"}});
  // Stopped sandboxes take disk but no CPU or memory.
  devPost("/_dev/machines?host=h2", {{"name", "off"}, {"state", "stopped"}});

  auto a = asOps("GET", "/v1/admin/hosts");
  ASSERT_EQ(a.status, 200) << a.text;
  ASSERT_EQ(a.body["hosts"].size(), 3u);
  // The text is compared with its key order. Some figures can be checked against each other: the
  // running sandbox accounts for 4 reserved vCPUs, 8192 MiB and 3576 - 3546 = 30 GiB of disk, and
  // vmMemoryMaxBytes, 257698037760, is the 245760 MiB of maxMemMiB.
  EXPECT_EQ(
      ordered(a)["hosts"][0].dump(),
      std::string(
          R"({"name":"h1","address":"10.0.0.11","configured":true,"configDisabled":false,)"
          R"("enrolled":false,"cpuClass":"zen4","enabled":true,"report":{"hostname":"h1",)"
          R"("kernelRelease":"6.1.0-37-amd64","cpuModel":"AMD EPYC 9354P 32-Core Processor",)"
          R"("cpuClass":"zen4","vcpus":64,"memMiB":262144,"freeMemMiB":251904,)"
          R"("dataFreeGiB":3546,"dataTotalGiB":3576,"freeSlots":27,"kernelSha256":")") +
          kKernelSha + R"(","firecrackerVersion":"v1.12.1","machines":1,"templates":)" +
          kTemplates +
          R"(,"templatesLocal":["agent-browser"],"objectStore":true,"load":{)"
          R"("sampledAt":"2025-06-01T12:00:00Z","cpuBusy":0.051,"load1":3.26,)"
          R"("memTotalBytes":274877906944,"memAvailableBytes":264140488704,"swapUsedBytes":0,)"
          R"("psiCpuSome60":0.51,"psiMemorySome60":0.04,"psiIoSome60":0.15,"oomKills":0,)"
          R"("vmMemoryMaxBytes":257698037760}},"reportedAt":"2025-06-01T12:00:00Z",)"
          R"("stale":false,"machines":1,"vcpus":64,"memMiB":262144,"maxVCPUs":128,)"
          R"("maxMemMiB":245760,"allocatableVCPUs":120,"allocatableMemMiB":229376,)"
          R"("reservedVCPUs":4,"reservedMemMiB":8192})");
  // The stopped sandbox still counts as a machine and leaves the same 3546 GiB free as the running
  // one on h1, but it reserves no vCPUs.
  json h2 = a.body["hosts"][1];
  EXPECT_EQ(h2["machines"], 1);
  EXPECT_EQ(h2["reservedVCPUs"], 0);
  EXPECT_EQ(h2["report"]["dataFreeGiB"], 3546);
  // This host is enrolled and not configured. It names its pool, has null for both allocatable
  // limits and leaves out the psi figures; with no sandboxes, its free disk equals the total.
  EXPECT_EQ(
      ordered(a)["hosts"][2].dump(),
      std::string(R"({"name":"h3","address":"10.0.1.13","configured":false,"configDisabled":false,)"
                  R"("enrolled":true,"cpuClass":"zen3","pool":"edge","enabled":true,"report":{)"
                  R"("hostname":"h3","kernelRelease":"6.1.0-37-amd64",)"
                  R"("cpuModel":"AMD EPYC 7313P 16-Core Processor","cpuClass":"zen3","vcpus":32,)"
                  R"("memMiB":131072,"freeMemMiB":126976,"dataFreeGiB":1788,"dataTotalGiB":1788,)"
                  R"("freeSlots":15,"kernelSha256":")") +
          kKernelSha + R"(","firecrackerVersion":"v1.12.1","machines":0,"templates":)" +
          kTemplates +
          R"(,"templatesLocal":[],"objectStore":true,"load":{)"
          R"("sampledAt":"2025-06-01T12:00:00Z","cpuBusy":0.02,"load1":0.64,)"
          R"("memTotalBytes":137438953472,"memAvailableBytes":133143986176,"swapUsedBytes":0,)"
          R"("oomKills":0,"vmMemoryMaxBytes":128849018880}},"reportedAt":"2025-06-01T12:00:00Z",)"
          R"("stale":false,"machines":0,"vcpus":32,"memMiB":131072,"maxVCPUs":64,)"
          R"("maxMemMiB":122880,"allocatableVCPUs":null,"allocatableMemMiB":null,)"
          R"("reservedVCPUs":0,"reservedMemMiB":0})");
}

TEST_F(AdminHosts, HostsSetUpForTestsShowTheirReportsAgeAndConfiguration) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  signInBoth();
  struct Case {
    json body;
    std::string check;  // a key of the answer
    json want;
  };
  // The cases share one server, so their order matters. Posting a known name changes only the keys
  // given: the fourth case sends just "h2" and still sees the silence set by the third, 12:00 less
  // 5 minutes being 11:55.
  const Case cases[] = {
      {{{"name", "h4"}, {"reporting", false}}, "report", nullptr},
      {{{"name", "h4"}}, "reportedAt", nullptr},
      {{{"name", "h2"}, {"silentFor", "5m"}}, "stale", true},
      {{{"name", "h2"}}, "reportedAt", "2025-06-01T11:55:00Z"},
      {{{"name", "h1"}, {"configDisabled", true}, {"poolMismatch", "wants edge"}},
       "poolMismatch",
       "wants edge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    json h = devPost("/_dev/hosts", c.body);
    EXPECT_EQ(h[c.check], c.want) << h;
  }
  // Neither a stale host nor one its configuration disables takes sandboxes, nor one that
  // never reported.
  EXPECT_TRUE(adminMachine(devMachine({{"name", "web"}})["id"])["host"].is_null());
  // The three hosts from the start plus h4; the posts that named h1 and h2 changed those hosts and
  // added none.
  EXPECT_EQ(asOps("GET", "/v1/admin/hosts").body["hosts"].size(), 4u);

  // Unknown keys are refused, so a misspelt one in a test's setup shows up instead of being
  // ignored.
  auto bad = client().Post("/_dev/hosts", R"({"name":"h5","colour":"red"})", "application/json");
  EXPECT_EQ(bad->status, 400);
}

TEST_F(AdminHosts, ADisabledHostTakesNoNewSandboxesAndKeepsThoseItHas) {
  ASSERT_NO_FATAL_FAILURE(start());
  signInBoth();
  std::string first = devMachine({{"name", "a"}})["id"];
  EXPECT_EQ(adminMachine(first)["host"], "h1");
  auto a = asOps("PATCH", "/v1/admin/hosts/h1", R"({"enabled":false})");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["enabled"], false);
  EXPECT_EQ(a.body["machines"], 1);
  // With h1 off, both new sandboxes have to land on h2, while the first one stays where it was:
  // disabling a host moves nothing.
  for (const char* name : {"b", "c"})
    EXPECT_EQ(adminMachine(devMachine({{"name", name}})["id"])["host"], "h2");
  EXPECT_EQ(adminMachine(first)["host"], "h1");
  a = asOps("PATCH", "/v1/admin/hosts/h1", R"({"enabled":true})");
  EXPECT_EQ(a.body["enabled"], true);
  EXPECT_EQ(adminMachine(devMachine({{"name", "d"}})["id"])["host"], "h1");

  struct Case {
    std::string path, body;
    int status;
  };
  // The body for h9 is valid, so its 404 can only come from the name. The other two name a real
  // host and fail on an empty change and on a string in place of a boolean.
  const Case refusals[] = {
      {"/v1/admin/hosts/h9", R"({"enabled":true})", 404},
      {"/v1/admin/hosts/h1", R"({})", 400},
      {"/v1/admin/hosts/h1", R"({"enabled":"yes"})", 400},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.path + " " + c.body);
    EXPECT_EQ(asOps("PATCH", c.path, c.body).status, c.status);
  }
  EXPECT_EQ(asOps("GET", "/v1/admin/hosts/h9/drain").status, 404);
  EXPECT_EQ(asOps("POST", "/v1/admin/hosts/h9/drain").status, 404);
}

TEST_F(AdminHosts, ADrainMovesOneSandboxPerStepUntilTheHostIsEmpty) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  signInBoth();
  FakeClock c = clock();
  std::vector<std::string> ids;
  // The host is given outright, because normal placement could spread the sandboxes and leave
  // fewer than three to drain.
  for (const char* name : {"a", "b", "c"})
    ids.push_back(devPost("/_dev/machines?host=h1", {{"name", name}})["id"]);
  EXPECT_EQ(ordered(asOps("GET", "/v1/admin/hosts/h1/drain")).dump(),
            R"({"host":"h1","state":"idle","total":0,"moved":0,"remaining":0,"failed":[]})");

  auto a = asOps("POST", "/v1/admin/hosts/h1/drain");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(ordered(a).dump(),
            R"({"host":"h1","state":"draining","total":3,"moved":0,"remaining":3,"failed":[]})");
  // Starting a drain also disables the host; otherwise new sandboxes could arrive while the old
  // ones leave.
  EXPECT_EQ(asOps("GET", "/v1/admin/hosts").body["hosts"][0]["enabled"], false);
  // A second start changes nothing.
  EXPECT_EQ(asOps("POST", "/v1/admin/hosts/h1/drain").body, a.body);

  // One move every step (40ms here), to the other host of the pool.
  for (int moved = 1; moved <= 3; ++moved) {
    SCOPED_TRACE(moved);
    // Checking at 39ms and again at 40ms pins each move to its step: they fall at 40, 80 and
    // 120ms. Moved and remaining add up to 3 throughout, and the state changes together with the
    // last move.
    c.advance("39ms");
    EXPECT_EQ(drain("h1")["moved"], moved - 1);
    c.advance("1ms");
    json d = drain("h1");
    EXPECT_EQ(d["moved"], moved);
    EXPECT_EQ(d["remaining"], 3 - moved);
    EXPECT_EQ(d["state"], moved == 3 ? "drained" : "draining");
  }
  for (const auto& id : ids) EXPECT_EQ(adminMachine(id)["host"], "h2");
  // Enabling the host ends the drain's record.
  asOps("PATCH", "/v1/admin/hosts/h1", R"({"enabled":true})");
  EXPECT_EQ(drain("h1")["state"], "idle");
  // An empty host is drained at once.
  EXPECT_EQ(asOps("POST", "/v1/admin/hosts/h1/drain").body["state"], "drained");
}

TEST_F(AdminHosts, ASandboxWithAnOperationUnderWayMovesOnceItEnds) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  signInBoth();
  FakeClock c = clock();
  std::string id = devPost("/_dev/machines?host=h1", {{"name", "web"}})["id"];
  // 202 means the stop was only accepted and goes on as an operation. The clock stands still until
  // the drain has started, so both are timed from the same moment.
  ASSERT_EQ(asDemo("POST", "/v1/machines/web/stop", "{}", newKey()).status, 202);
  asOps("POST", "/v1/admin/hosts/h1/drain");
  // At 40ms the drain's first move would be due, but the stop is still running, so the sandbox is
  // left in place.
  c.advance("40ms");
  EXPECT_EQ(drain("h1")["moved"], 0);
  // The stop ends at 20ms + 40ms.
  c.advance("20ms");
  // The move happens at 60ms, as soon as the stop ends, and does not wait for the next full step
  // at 80ms.
  json d = drain("h1");
  EXPECT_EQ(d["moved"], 1);
  EXPECT_EQ(d["state"], "drained");
  // Moving does not start the sandbox again: it arrives stopped.
  EXPECT_EQ(adminMachine(id)["machine"]["state"], "stopped");
}

TEST_F(AdminHosts, ADrainThatCannotMoveASandboxEndsFailedNamingIt) {
  struct Case {
    const char* name;
    // Kept as a function because it has to run inside the loop, after that case's server has
    // started and before the drain begins.
    std::function<void()> setUp;
    std::string error;
  };
  // In the second case h1 is draining, h2 is disabled and h3 belongs to the pool "edge", which
  // leaves no host to move to.
  const Case cases[] = {
      {"injected",
       [this] {
         devPost("/_dev/drains/fail", {{"count", 1}, {"message", "disk gone"}});
       },
       "disk gone"},
      {"nowhere to go", [this] { asOps("PATCH", "/v1/admin/hosts/h2", R"({"enabled":false})"); },
       "no other host of pool default takes new sandboxes"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(startFake());
    signInBoth();
    FakeClock c = clock();
    // A set keeps the IDs sorted, so its first element is the sandbox the drain tries first,
    // whichever of the two was made first.
    std::set<std::string> ids;
    for (const char* name : {"a", "b"})
      ids.insert(devPost("/_dev/machines?host=h1", {{"name", name}})["id"].get<std::string>());
    k.setUp();
    asOps("POST", "/v1/admin/hosts/h1/drain");
    // Two steps of 40ms, enough for the drain to try both sandboxes.
    c.advance("80ms");
    json d = drain("h1");
    EXPECT_EQ(d["state"], "failed") << d;
    ASSERT_FALSE(d["failed"].empty());
    // Moves go in the order of the sandboxes' IDs.
    std::string first = *ids.begin();
    EXPECT_EQ(d["failed"][0], (json{{"machine", first}, {"error", k.error}}));
    // What remains is exactly what failed. With one injected failure, 1 sandbox moves and 1
    // remains; with nowhere to go, 0 move and 2 remain. Both add up to 2.
    EXPECT_EQ(d["remaining"].get<int>(), static_cast<int>(d["failed"].size()));
    EXPECT_EQ(d["moved"].get<int>() + d["remaining"].get<int>(), 2);
    // A failed move leaves the sandbox on its old host.
    EXPECT_EQ(adminMachine(first)["host"], "h1");
  }
}

}  // namespace
}  // namespace sv::e2e
