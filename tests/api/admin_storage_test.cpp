/*
 * Checks that the storage report survives decoding and writing back unchanged, and that the admin
 * client fetches it with a bodiless GET. Two literals feed the tests: one report with jobs, usage,
 * client counters and pools filled in, and one where nothing is configured. The record tests
 * decode them directly, while the call test serves the full one through the scripted server and
 * compares the rewritten answer with it as text, so key order and spacing in that literal matter.
 */
#include "pkg/skelvaneapi/admin_storage.h"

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

// bytesDown is 2^53 + 1, which a double cannot hold: a decoder going through floating point would
// give 9007199254740992 and fail the tests.
const std::string kClientStats =
    R"({"requests":120,"retries":3,"failures":1,"timeouts":2,"bytesUp":1048576,)"
    R"("bytesDown":9007199254740993})";

// The job counters are whatever JSON the service sends: an object, a list, a number, null.
const std::string kStorage =
    R"({"configured":true,"endpoint":"https://s3.test","bucket":"snaps","prefix":"prod/",)"
    R"("gc":{"dryRun":true,"intervalHours":6,"graceHours":48},"jobs":[)"
    R"({"job":"gc","startedAt":"2026-06-09T10:00:00Z","finishedAt":"2026-06-09T10:04:00Z",)"
    R"("stats":{"deleted":3,"nested":{"list":[1,2.5,"x"],"t":true},"scanned":10}},)"
    R"({"job":"usage","startedAt":"2026-06-09T09:00:00Z","finishedAt":"2026-06-09T09:00:12Z",)"
    R"("error":"bucket gone","stats":[1,null]},)"
    R"({"job":"idle","startedAt":"2026-06-09T09:00:00Z","finishedAt":"2026-06-09T09:00:00Z",)"
    R"("stats":null}],)"
    R"("usage":{"computedAt":"2026-06-09T08:00:00+02:00","users":4,"logicalBytes":3221225472,)"
    R"("storedBytes":1073741824,"exclusiveBytes":536870912,"bucketChunkBytes":2147483648},)"
    R"("client":)" +
    kClientStats +
    R"(,"pools":[{"pool":"gpu","endpoint":"https://s3b.test","bucket":"b2",)"
    R"("prefix":"g/","client":null},{"pool":"cpu","endpoint":"","bucket":"",)"
    R"("client":)" +
    kClientStats + "}]}";

const std::string kUnconfigured =
    R"({"configured":false,"gc":{"dryRun":false,"intervalHours":0,"graceHours":0},"jobs":[],)"
    R"("usage":{"computedAt":null,"users":0,"logicalBytes":0,"storedBytes":0,)"
    R"("exclusiveBytes":0,"bucketChunkBytes":null},"client":null})";

TEST(AdminStorageRecords, RoundTrip) {
  expectRoundTrip<AdminStorage>(kStorage);
  expectRoundTrip<AdminStorage>(kUnconfigured);
}

TEST(AdminStorageRecords, DecodedValues) {
  AdminStorage s;
  // decodeText returns an error, so a false result means the text was decoded.
  ASSERT_FALSE(sv::json::decodeText(kStorage, s));
  ASSERT_EQ(s.Jobs.size(), 3u);
  EXPECT_EQ(s.Jobs[0].Stats.value["scanned"], 10);
  EXPECT_EQ(s.Jobs[1].Error, "bucket gone");
  EXPECT_TRUE(s.Jobs[2].Stats.value.is_null());
  ASSERT_TRUE(s.Usage.ComputedAt);
  // The +02:00 of computedAt is kept as 7200 seconds; turning the time into UTC would change the
  // text written back.
  EXPECT_EQ(s.Usage.ComputedAt->offset, 7200);
  // This is 2^31, one more than a signed 32-bit integer can hold.
  EXPECT_EQ(s.Usage.BucketChunkBytes, 2147483648);
  ASSERT_TRUE(s.Client);
  EXPECT_EQ(s.Client->BytesDown, 9007199254740993);
  ASSERT_EQ(s.Pools.size(), 2u);
  EXPECT_FALSE(s.Pools[0].Client);

  // Usage totals never computed say so.
  AdminStorage never;
  ASSERT_FALSE(sv::json::decodeText(kUnconfigured, never));
  // The usage object itself is present here; its null fields must stay unset rather than become a
  // zero time or zero bytes.
  EXPECT_FALSE(never.Usage.ComputedAt);
  EXPECT_FALSE(never.Usage.BucketChunkBytes);
  EXPECT_FALSE(never.Client);
  // A job without counters writes them as null.
  JobRun bare;
  ASSERT_FALSE(sv::json::decodeText(R"({"job":"gc"})", bare));
  EXPECT_NE(wireText(bare).find(R"("stats":null)"), std::string::npos);
}

struct AdminStorageCalls : ScriptedCalls {};

TEST_F(AdminStorageCalls, ReadsTheReport) {
  srv.answer("GET /v1/admin/storage", 200, kStorage);
  auto got = api.AdminStorage(ctx);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(wireText(*got), kStorage);
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/admin/storage");
  EXPECT_EQ(seen[0].body, "");
}

}  // namespace
}  // namespace skelvaneapi
