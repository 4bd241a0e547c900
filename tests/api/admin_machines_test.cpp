/*
 * Checks the admin calls for sandboxes, snapshots, operations and open connections. Small JSON
 * texts for a machine, an operation and a port are joined into larger ones, which the record tests
 * decode and encode and the scripted server gives as answers. The request test fixes the paths,
 * query strings and bodies that the client sends; the other call tests fix what it makes of the
 * answers, including an ignored body and a service error.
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

// The plain sandbox record that the admin records wrap under "machine". It is compared as text
// inside them, so its nulls and empty strings must be written just as they stand here.
const std::string kMachine =
    R"({"id":"m_a","name":"web","desiredState":"running","state":"running","revision":3,)"
    R"("operationId":null,"template":{"id":"base","version":"v1","digest":"sha256:aa"},)"
    R"("spec":{"vcpus":4,"memMiB":8192,"persistentDiskGiB":20},)"
    R"("storage":{"sizeGiB":20,"mountPath":"/data","persistent":true,"synced":true},)"
    R"("runtime":{"ready":true},"timeoutAt":null,"onTimeout":"","autoSuspendAfterSeconds":null,)"
    R"("metadata":null,"vault":false,"guestUser":"","createdAt":"2026-06-01T10:00:00Z",)"
    R"("updatedAt":"2026-06-01T10:00:00Z"})";

// Serves as a nested object and also as the whole answer to a delete.
const std::string kPlainOperation =
    R"({"id":"op_1","machineId":"m_a","type":"stop","state":"running","phase":"draining",)"
    R"("error":null,"createdAt":"2026-06-09T10:00:00Z","updatedAt":"2026-06-09T10:01:00Z"})";

// Only the members, without the outer braces, so that the detail record can add its own lists
// beside them; kAdminMachine just puts braces round it. Neighbouring literals are joined by the
// compiler before any + runs, which is why each + has a std::string on one side.
const std::string kAdminMachineKeys =
    R"("machine":)" + kMachine +
    R"(,"ownerId":7,"ownerLogin":"ada","ownerName":"Ada L","host":"h1","pool":"gpu",)"
    R"("operation":)" +
    kPlainOperation +
    R"(,"stateChangedAt":"2026-06-09T09:00:00Z","lastAccessAt":"2026-06-09T09:30:00+02:00",)"
    R"("idleSuspendAt":"2026-06-09T11:00:00Z","snapshots":2,"publicPorts":1,)"
    R"("usage":{"sampledAt":"2026-06-09T10:00:00Z","cpuCores":1.75,)"
    R"("memoryBytes":18446744073709551615,"rssBytes":1048576,"balloon":false})";
const std::string kAdminMachine = "{" + kAdminMachineKeys + "}";
// Two kinds of nothing: host, operation and lastAccessAt are null, while ownerName, pool,
// stateChangedAt, idleSuspendAt and usage are missing. The owner ID is negative, so the field must
// be signed.
const std::string kBareAdminMachine =
    R"({"machine":)" + kMachine +
    R"(,"ownerId":-1,"ownerLogin":"bob","host":null,"operation":null,"lastAccessAt":null,)"
    R"("snapshots":0,"publicPorts":0})";

const std::string kPort =
    R"({"id":"pp_1","machineId":"m_a","port":8080,"name":"web","url":"https://x.test",)"
    R"("createdAt":"2026-06-01T10:00:00Z","expiresAt":null})";

// Wraps a plain operation with its owner and its lease. The lease fields can be null, as the round
// trip of an operation without a lease shows.
const std::string kAdminOperation =
    R"({"operation":)" + kPlainOperation +
    R"(,"ownerId":7,"ownerLogin":"ada","machineName":"web","leaseOwner":"worker-3",)"
    R"("leaseUntil":"2026-06-09T10:02:00Z","stuck":true})";

// The ID contains a slash, which must stay as it is in JSON and is escaped only when it goes into
// a path. bytesOut is 2^53 + 1, one more than a double can hold exactly.
const std::string kConnectionRecord =
    R"({"id":"c/1","grantId":"g_1","machineId":"m_a","machineName":"web","ownerId":7,)"
    R"("ownerLogin":"ada","remoteAddr":"203.0.113.9:51000","since":"2026-06-09T10:00:00Z",)"
    R"("bytesIn":1024,"bytesOut":9007199254740993})";

// Shared by the move and copy rows of the request test, where only the request is of interest.
const std::string kMoved =
    R"({"id":"m_a","pool":"gpu","chunks":10,"copiedChunks":4,"copiedBytes":1572864})";

TEST(AdminMachineRecords, RoundTrip) {
  expectRoundTrip<AdminMachine>(kAdminMachine);
  expectRoundTrip<AdminMachine>(kBareAdminMachine);
  // A sample may hold nothing but its time; a measure that was not taken is left out, not written
  // as 0.
  expectRoundTrip<AdminMachineUsage>(R"({"sampledAt":"2026-06-09T10:00:00Z"})");
  // A measured zero is kept, so 0 cores and "not measured" stay distinct.
  expectRoundTrip<AdminMachineUsage>(
      R"({"sampledAt":"2026-06-09T10:00:00Z","cpuCores":0,"balloon":true})");
  // The detail's own lists stand beside the sandbox's keys.
  expectRoundTrip<AdminMachineDetail>("{" + kAdminMachineKeys + R"(,"operations":[)" +
                                      kPlainOperation + R"(],"ports":[)" + kPort + "]}");
  // limit is written here because it is 100; the two lists further down have none and leave the
  // key out, although offset is written even at 0.
  expectRoundTrip<AdminMachineList>(R"({"machines":[)" + kAdminMachine + "," + kBareAdminMachine +
                                    R"(],"total":2,"limit":100,"offset":0,"hosts":["h1"],)"
                                    R"("templates":["base"]})");
  // Absent host and template lists are written null, unlike empty ones.
  expectRoundTrip<AdminMachineList>(
      R"({"machines":[],"total":0,"offset":0,"hosts":null,"templates":null})");
  expectRoundTrip<AdminMachineList>(
      R"({"machines":[],"total":0,"offset":0,"hosts":[],"templates":[]})");
  expectRoundTrip<AdminMachineActionResult>(R"({"operation":)" + kPlainOperation +
                                            R"(,"connectionsClosed":2})");
  expectRoundTrip<AdminOperation>(kAdminOperation);
  // Shows the opposite of kAdminOperation: no lease, written as two nulls, and stuck written
  // although false.
  expectRoundTrip<AdminOperation>(R"({"operation":)" + kPlainOperation +
                                  R"(,"ownerId":0,"ownerLogin":"","machineName":"",)"
                                  R"("leaseOwner":null,"leaseUntil":null,"stuck":false})");
  expectRoundTrip<AdminOperationList>(R"({"operations":[)" + kAdminOperation +
                                      R"(],"stuckMinutes":15})");
  expectRoundTrip<AdminConnectionList>(R"({"connections":[)" + kConnectionRecord + "]}");
  // Without a name the key is left out; an empty one is not sent.
  expectRoundTrip<MovePoolRequest>(R"({"pool":"default"})");
  expectRoundTrip<MovePoolRequest>(R"({"pool":"gpu","name":"web-gpu"})");
  expectRoundTrip<MovePoolResult>(kMoved);
}

TEST(AdminMachineRecords, DecodedValues) {
  // The detail has the sandbox's own fields directly on it, so d.Machine and d.Host are reached
  // without another level. "operation" is the single current one and "operations" the list; both
  // are filled here and must not be mixed up.
  AdminMachineDetail d;
  ASSERT_FALSE(sv::json::decodeText("{" + kAdminMachineKeys + R"(,"operations":[)" +
                                        kPlainOperation + R"(],"ports":[)" + kPort + "]}",
                                    d));
  EXPECT_EQ(d.Machine.Name, "web");
  EXPECT_EQ(d.Host, "h1");
  ASSERT_TRUE(d.Operation);
  EXPECT_EQ(d.Operation->Phase, "draining");
  ASSERT_TRUE(d.Usage);
  // The text holds 2^64 - 1, so the byte count must be read as unsigned.
  EXPECT_EQ(d.Usage->MemoryBytes, UINT64_MAX);
  EXPECT_EQ(d.Usage->CPUCores, 1.75);
  // Compares an optional with false: an absent value would not be equal, so this proves that the
  // key was read.
  EXPECT_EQ(d.Usage->Balloon, false);
  ASSERT_EQ(d.Operations.size(), 1u);
  ASSERT_EQ(d.Ports.size(), 1u);
  EXPECT_EQ(d.Ports[0].Port, 8080);

  AdminMachine bare;
  ASSERT_FALSE(sv::json::decodeText(kBareAdminMachine, bare));
  // Host, Operation and LastAccessAt were null in the text and Usage was missing; both read as
  // absent.
  EXPECT_FALSE(bare.Host);
  EXPECT_FALSE(bare.Operation);
  EXPECT_FALSE(bare.LastAccessAt);
  EXPECT_FALSE(bare.Usage);
}

struct AdminMachineCalls : ScriptedCalls {};

// IDs are one escaped path segment; stop and suspend send an empty object; queries carry only
// what is set, keys in order, form-encoded.
TEST_F(AdminMachineCalls, Requests) {
  // Has neither hosts nor templates, which a listing accepts as missing.
  const std::string emptyList = R"({"machines":[],"total":0,"offset":0})";
  const std::string action = R"({"operation":)" + kPlainOperation + R"(,"connectionsClosed":0})";
  expectRequests({
      {[&] { return api.ListAdminMachines(ctx).error(); }, "GET", "/v1/admin/machines", "",
       emptyList},
      {[&] { return api.QueryAdminMachines(ctx, {}).error(); }, "GET", "/v1/admin/machines", "",
       emptyList},
      {[&] {
         // Several states go into one parameter, joined by a comma that is then escaped as %2C.
         // The limit of -1 is not sent: only positive limits reach the query.
         return api.QueryAdminMachines(ctx, {.States = {"queued", "running"}, .Limit = -1}).error();
       },
       "GET", "/v1/admin/machines?state=queued%2Crunning", "", emptyList},
      {[&] {
         // Sets every filter used in this test. The fields stand in another order than the keys in
         // the expected query, which run from host to template by name; "web app" becomes web+app
         // and the slash in "h/1" becomes %2F.
         return api
             .QueryAdminMachines(ctx, {.Q = "web app",
                                       .States = {"stopped"},
                                       .Host = "h/1",
                                       .Template = "base",
                                       .Owner = "ada",
                                       .Sort = "created",
                                       .Order = "desc",
                                       .Limit = 50,
                                       .Offset = 100})
             .error();
       },
       "GET",
       "/v1/admin/machines?host=h%2F1&limit=50&offset=100&order=desc&owner=ada&q=web+app&"
       "sort=created&state=stopped&template=base",
       "", emptyList},
      {[&] { return api.QueryAdminMachines(ctx, {.Owner = "-42", .Offset = 0}).error(); }, "GET",
       "/v1/admin/machines?owner=-42", "", emptyList},
      {[&] { return api.GetAdminMachine(ctx, "m a/b").error(); }, "GET",
       "/v1/admin/machines/m%20a%2Fb", "", kAdminMachine},
      {[&] { return api.AdminStopMachine(ctx, "m_a").error(); }, "POST",
       "/v1/admin/machines/m_a/stop", "{}", action},
      {[&] { return api.AdminSuspendMachine(ctx, "web/1").error(); }, "POST",
       "/v1/admin/machines/web%2F1/suspend", "{}", action},
      {[&] { return api.AdminDeleteMachine(ctx, "m_a").error(); }, "DELETE",
       "/v1/admin/machines/m_a", "", kPlainOperation},
      {[&] { return api.MoveMachinePool(ctx, "m_a", {.Pool = "default"}).error(); }, "POST",
       "/v1/admin/machines/m_a/move", R"({"pool":"default"})", kMoved},
      {[&] { return api.MoveSnapshotPool(ctx, "sn_1", false, {.Pool = "gpu"}).error(); }, "POST",
       "/v1/admin/snapshots/sn_1/move", R"({"pool":"gpu"})", kMoved},
      {[&] {
         // The flag picks the last path segment: true gives copy, false, as in the row before,
         // gives move. Both send the same kind of body.
         return api.MoveSnapshotPool(ctx, "sn/2", true, {.Pool = "gpu", .Name = "x y"}).error();
       },
       "POST", "/v1/admin/snapshots/sn%2F2/copy", R"({"pool":"gpu","name":"x y"})", kMoved},
      {[&] { return api.ListAdminOperations(ctx, {}).error(); }, "GET", "/v1/admin/operations", "",
       R"({"operations":[],"stuckMinutes":15})"},
      {[&] {
         // A limit of 0 counts as not set and is dropped, while stuckMinutes=5 is sent. The next
         // row has the reverse, a limit of 500 and a StuckMinutes of -1, which is dropped as well.
         return api.ListAdminOperations(ctx, {.State = "stuck", .Limit = 0, .StuckMinutes = 5})
             .error();
       },
       "GET", "/v1/admin/operations?state=stuck&stuckMinutes=5", "",
       R"({"operations":[],"stuckMinutes":5})"},
      {[&] { return api.ListAdminOperations(ctx, {.Limit = 500, .StuckMinutes = -1}).error(); },
       "GET", "/v1/admin/operations?limit=500", "", R"({"operations":[],"stuckMinutes":15})"},
      {[&] { return api.ListAdminConnections(ctx).error(); }, "GET", "/v1/admin/connections", "",
       R"({"connections":[]})"},
      {[&] { return api.CloseAdminConnection(ctx, "c/1"); }, "DELETE",
       "/v1/admin/connections/c%2F1", "", ""},
  });
}

TEST_F(AdminMachineCalls, Answers) {
  srv.answer("GET /v1/admin/machines", 200,
             R"({"machines":[)" + kAdminMachine + "," + kBareAdminMachine +
                 R"(],"total":2,"offset":0,"hosts":["h1"],"templates":["base"]})");
  // Gives the bare list of machines; the total, offset, hosts and templates of the answer are not
  // part of this result.
  auto machines = api.ListAdminMachines(ctx);
  ASSERT_TRUE(machines) << machines.error().message();
  ASSERT_EQ(machines->size(), 2u);
  // The first entry must encode back to exactly the text that was spliced into the answer.
  EXPECT_EQ(wireText((*machines)[0]), kAdminMachine);
  EXPECT_EQ((*machines)[1].OwnerLogin, "bob");

  srv.answer("POST /v1/admin/machines/m_a/stop", 200,
             R"({"operation":)" + kPlainOperation + R"(,"connectionsClosed":3})");
  auto stopped = api.AdminStopMachine(ctx, "m_a");
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->Operation.ID, "op_1");
  EXPECT_EQ(stopped->ConnectionsClosed, 3);

  srv.answer("GET /v1/admin/operations", 200,
             R"({"operations":[)" + kAdminOperation + R"(],"stuckMinutes":20})");
  // Unlike the machine list, this result keeps its wrapper, because StuckMinutes tells which
  // threshold the service applied.
  auto ops = api.ListAdminOperations(ctx, {});
  ASSERT_TRUE(ops) << ops.error().message();
  EXPECT_EQ(ops->StuckMinutes, 20);
  ASSERT_EQ(ops->Operations.size(), 1u);
  EXPECT_TRUE(ops->Operations[0].Stuck);
  EXPECT_EQ(ops->Operations[0].LeaseOwner, "worker-3");

  srv.answer("GET /v1/admin/connections", 200, R"({"connections":[)" + kConnectionRecord + "]}");
  auto conns = api.ListAdminConnections(ctx);
  ASSERT_TRUE(conns) << conns.error().message();
  ASSERT_EQ(conns->size(), 1u);
  // Would read 9007199254740992 if the number had passed through a double.
  EXPECT_EQ((*conns)[0].BytesOut, 9007199254740993);

  srv.answer("POST /v1/admin/snapshots/sn_1/copy", 200,
             R"({"id":"sn_9","pool":"gpu","chunks":10,"copiedChunks":10,"copiedBytes":5})");
  // The answer names sn_9 while sn_1 was asked for: a copy has an ID of its own, so callers must
  // take it from the result.
  auto copied = api.MoveSnapshotPool(ctx, "sn_1", true, {.Pool = "gpu"});
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(copied->ID, "sn_9");
  EXPECT_EQ(copied->CopiedChunks, 10);
}

// Closing a connection reads nothing from the answer.
TEST_F(AdminMachineCalls, CloseIgnoresTheBody) {
  srv.answer("DELETE /v1/admin/connections/c1", 204, "");
  // A 200 with text that is not JSON would fail if the client tried to decode it.
  srv.answer("DELETE /v1/admin/connections/c2", 200, "not json");
  EXPECT_FALSE(api.CloseAdminConnection(ctx, "c1"));
  EXPECT_FALSE(api.CloseAdminConnection(ctx, "c2"));
}

// The error can be matched by its code through IsCode, so callers need not compare message text,
// which also carries the request ID.
TEST_F(AdminMachineCalls, NotFoundIsAnAPIError) {
  srv.answer("GET /v1/admin/machines/m_x", 404,
             R"({"error":{"code":"not_found","message":"no such machine","requestId":"r1"}})");
  auto got = api.GetAdminMachine(ctx, "m_x");
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsCode(got.error(), "not_found"));
  EXPECT_EQ(got.error().message(), "not_found: no such machine [request r1]");
}

}  // namespace
}  // namespace skelvaneapi
