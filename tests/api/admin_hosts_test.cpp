/*
 * Checks the admin calls for hosts: listing, enabling, draining and reading a drain's progress.
 * The JSON constants come in pairs, a full record and a bare one, so that present, absent and null
 * values are all covered. The record tests use them directly, and the call tests give the same
 * texts to a scripted server as answers. The constants are nested, load in report in host, so a
 * change to an inner one reaches the outer tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "pkg/skelvaneapi/client.h"
#include "tests/api/call_cases.h"
#include "tests/api/wire_text.h"

namespace skelvaneapi {
namespace {

using skelvane::testing::expectRoundTrip;
using skelvane::testing::ScriptedCalls;
using skelvane::testing::wireText;

// Unsigned counters beyond the signed range, and fractions.
const std::string kLoad =
    R"({"sampledAt":"2026-06-09T10:13:20.25Z","cpuBusy":0.25,"load1":1.5,)"
    R"("memTotalBytes":18446744073709551615,"memAvailableBytes":9223372036854775808,)"
    R"("swapUsedBytes":0,"psiCpuSome60":0.1,"psiMemorySome60":12.34,"psiIoSome60":0,)"
    R"("oomKills":3,"vmMemoryMaxBytes":17179869184})";
// The load without its optional parts: the CPU and pressure fractions and vmMemoryMaxBytes are
// missing, while plain counters remain as 0.
const std::string kBareLoad =
    R"({"sampledAt":"2026-06-09T10:13:20Z","load1":0,"memTotalBytes":0,"memAvailableBytes":0,)"
    R"("swapUsedBytes":0,"oomKills":0})";

// Takes the load as JSON text, so one report can carry the full or the bare load. The text goes in
// as the last member, and the closing brace is added here.
std::string report(const std::string& load) {
  return R"({"hostname":"h1.internal","kernelRelease":"6.1.0","cpuModel":"EPYC 9454",)"
         R"("cpuClass":"zen4","vcpus":96,"memMiB":393216,"freeMemMiB":200000,)"
         R"("dataFreeGiB":100,"dataTotalGiB":400,"freeSlots":12,"kernelSha256":"ab12",)"
         R"("firecrackerVersion":"1.7.0","machines":30,"templates":["base","agent"],)"
         R"("templatesLocal":["base"],"objectStore":true,"load":)" +
         load + "}";
}
// Has no load key at all, nor cpuClass, dataTotalGiB or firecrackerVersion; the empty lists stay
// as [].
const std::string kBareReport =
    R"({"hostname":"h2","kernelRelease":"","cpuModel":"","vcpus":0,"memMiB":0,"freeMemMiB":0,)"
    R"("dataFreeGiB":0,"freeSlots":0,"kernelSha256":"","machines":0,"templates":[],)"
    R"("templatesLocal":[],"objectStore":false})";

// Calls report(kLoad) during initialization, so kLoad must be defined further up in this file.
const std::string kHost =
    R"({"name":"h1","address":"10.0.0.1:7000","configured":true,"configDisabled":false,)"
    R"("enrolled":true,"cpuClass":"zen4","pool":"gpu","poolMismatch":"host says cpu",)"
    R"("enabled":true,"report":)" +
    report(kLoad) +
    R"(,"reportedAt":"2026-06-09T10:13:20+09:00","stale":false,"machines":30,"vcpus":120,)"
    R"("memMiB":245760,"maxVCPUs":192,"maxMemMiB":786432,"allocatableVCPUs":180,)"
    R"("allocatableMemMiB":700000,"reservedVCPUs":120,"reservedMemMiB":245760})";
// The unknown values differ in spelling: report, reportedAt and the allocatable amounts are
// written as null, while cpuClass, pool and poolMismatch are left out.
const std::string kBareHost =
    R"({"name":"h/2","address":"","configured":false,"configDisabled":true,"enrolled":false,)"
    R"("enabled":false,"report":null,"reportedAt":null,"stale":true,"machines":0,"vcpus":0,)"
    R"("memMiB":0,"maxVCPUs":0,"maxMemMiB":0,"allocatableVCPUs":null,)"
    R"("allocatableMemMiB":null,"reservedVCPUs":0,"reservedMemMiB":0})";

const std::string kDrain = R"({"host":"h1","state":"failed","total":5,"moved":3,"remaining":1,)"
                           R"("failed":[{"machine":"m_a","error":"no capacity"}]})";

TEST(AdminHostRecords, RoundTrip) {
  expectRoundTrip<HostLoadReport>(kLoad);
  expectRoundTrip<HostLoadReport>(kBareLoad);
  expectRoundTrip<HostReport>(report(kBareLoad));
  expectRoundTrip<HostReport>(kBareReport);
  expectRoundTrip<AdminHost>(kHost);
  expectRoundTrip<AdminHost>(kBareHost);
  expectRoundTrip<AdminHostList>(R"({"hosts":[)" + kHost + "," + kBareHost + "]}");
  expectRoundTrip<HostDrain>(kDrain);
  expectRoundTrip<HostDrain>(
      R"({"host":"h1","state":"idle","total":0,"moved":0,"remaining":0,"failed":[]})");
}

TEST(AdminHostRecords, DecodedValues) {
  AdminHost h;
  ASSERT_FALSE(sv::json::decodeText(kHost, h));
  ASSERT_TRUE(h.Report);
  // Each level is asserted before it is dereferenced below; h must also outlive the reference
  // taken on the next line.
  ASSERT_TRUE(h.Report->Load);
  const HostLoadReport& l = *h.Report->Load;
  // 18446744073709551615 is 2^64 - 1 and the next value is 2^63; neither fits a signed 64-bit
  // integer, and a double would lose the first.
  EXPECT_EQ(l.MemTotalBytes, UINT64_MAX);
  EXPECT_EQ(l.MemAvailableBytes, uint64_t{1} << 63);
  EXPECT_EQ(l.CPUBusy, 0.25);
  EXPECT_EQ(l.PSIMemorySome60, 12.34);
  // The field is optional, and an absent one would not equal 0.0, so this also proves that the
  // zero was read.
  EXPECT_EQ(l.PSIIOSome60, 0.0);
  EXPECT_EQ(h.AllocatableVCPUs, 180);
  EXPECT_EQ(h.Report->DataTotalGiB, 400);

  // A host whose report is null has neither a report nor a load.
  AdminHost bare;
  ASSERT_FALSE(sv::json::decodeText(kBareHost, bare));
  EXPECT_FALSE(bare.Report);
  EXPECT_FALSE(bare.ReportedAt);
  EXPECT_FALSE(bare.AllocatableMemMiB);

  // Absent fractions stay absent; a present zero is not absent.
  HostLoadReport bareLoad;
  ASSERT_FALSE(sv::json::decodeText(kBareLoad, bareLoad));
  EXPECT_FALSE(bareLoad.CPUBusy);
  EXPECT_FALSE(bareLoad.PSICPUSome60);

  // A counter must not go below zero.
  HostLoadReport negative;
  // Here a true result is wanted: -1 has to be reported as an error, not wrapped round to a huge
  // unsigned number.
  EXPECT_TRUE(sv::json::decodeText(R"({"oomKills":-1})", negative));
}

// False is a real instruction, to disable the host, so leaving it out as a zero value would lose
// the request.
TEST(AdminHostRecords, UpdateAlwaysSendsEnabled) {
  EXPECT_EQ(wireText(UpdateHostRequest{}), R"({"enabled":false})");
  EXPECT_EQ(wireText(UpdateHostRequest{.Enabled = true}), R"({"enabled":true})");
}

struct AdminHostCalls : ScriptedCalls {};

// Host names are one escaped path segment.
TEST_F(AdminHostCalls, Requests) {
  // A drain is started with an empty body, and its POST and GET share one path, so only the method
  // tells starting from asking.
  expectRequests({
      {[&] { return api.ListHosts(ctx).error(); }, "GET", "/v1/admin/hosts", "", R"({"hosts":[]})"},
      {[&] { return api.SetHostEnabled(ctx, "h1", false).error(); }, "PATCH", "/v1/admin/hosts/h1",
       R"({"enabled":false})", kHost},
      {[&] { return api.SetHostEnabled(ctx, "rack 1/h2", true).error(); }, "PATCH",
       "/v1/admin/hosts/rack%201%2Fh2", R"({"enabled":true})", kBareHost},
      {[&] { return api.DrainHost(ctx, "h/1").error(); }, "POST", "/v1/admin/hosts/h%2F1/drain", "",
       kDrain},
      {[&] { return api.HostDrainStatus(ctx, "h1").error(); }, "GET", "/v1/admin/hosts/h1/drain",
       "", kDrain},
  });
}

TEST_F(AdminHostCalls, Answers) {
  srv.answer("GET /v1/admin/hosts", 200, R"({"hosts":[)" + kHost + "," + kBareHost + "]}");
  auto hosts = api.ListHosts(ctx);
  ASSERT_TRUE(hosts) << hosts.error().message();
  // ListHosts takes the list out of its "hosts" wrapper, so the result is indexed directly.
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ(wireText((*hosts)[0]), kHost);
  EXPECT_EQ((*hosts)[1].Name, "h/2");

  srv.answer("GET /v1/admin/hosts/h1/drain", 200, kDrain);
  auto drain = api.HostDrainStatus(ctx, "h1");
  ASSERT_TRUE(drain) << drain.error().message();
  EXPECT_EQ(drain->State, "failed");
  // Of 5 machines 3 moved, 1 remains and 1 failed; the failed one is listed with its reason.
  EXPECT_EQ(drain->Remaining, 1);
  ASSERT_EQ(drain->Failed.size(), 1u);
  EXPECT_EQ(drain->Failed[0].Machine, "m_a");
  EXPECT_EQ(drain->Failed[0].Error, "no capacity");

  // The same route is scripted again after its first answer was used up; a null list must read as
  // empty, not fail.
  srv.answer("GET /v1/admin/hosts", 200, R"({"hosts":null})");
  auto none = api.ListHosts(ctx);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace skelvaneapi
