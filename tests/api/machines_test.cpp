/*
 * Tests the machine part of the API client in two layers. The record tests turn JSON text into
 * structs and back without a server, and pin down which keys are omitted, null or zero. The call
 * tests use a fixture that points a client at a FakeServer: they script or compute answers, make
 * calls, and afterwards read the recorded requests to check method, target, headers and body. The
 * JSON constants at the top serve both layers, as expected text in the first and as server answers
 * in the second.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/http_client.h"
#include "pkg/skelvaneapi/client.h"
#include "tests/api/fake_server.h"
#include "tests/api/wire_text.h"

namespace skelvaneapi {
namespace {

using skelvane::testing::expectRoundTrip;
using skelvane::testing::FakeServer;

// Every optional part present, zero values where zero must still be written.
const std::string kFullMachine =
    R"({"id":"m_abc","name":"dev","desiredState":"running","state":"running",)"
    R"("revision":9007199254740993,"operationId":"op_1",)"
    R"("template":{"id":"agent-browser","version":"v3","digest":"sha256:aa"},)"
    R"("snapshot":{"id":"s_1"},"image":{"id":"s_0"},)"
    R"("spec":{"vcpus":2,"memMiB":4096,"persistentDiskGiB":20,"rootDiskGiB":10},)"
    R"("storage":{"sizeGiB":20,"mountPath":"/data","persistent":true,"synced":false,)"
    R"("snapshotSeq":9007199254740993},"runtime":{"ready":true,"processesPreserved":false},)"
    R"("lastError":{"code":"boot_failed","message":"no disk","requestId":"r9",)"
    R"("retryable":false,"operationId":null},)"
    R"("timeoutAt":"2024-05-06T07:08:09.123456789+02:00","archiveAt":"2024-06-01T00:00:00Z",)"
    R"("onTimeout":"kill","autoSuspendAfterSeconds":0,)"
    R"("autoSuspendedAt":"2024-05-06T05:00:00-07:30","metadata":{"env":"dev","team":"red"},)"
    R"("vault":true,"guestUser":"dev","createdAt":"2024-01-02T03:04:05Z",)"
    R"("updatedAt":"2024-01-02T03:04:05.5Z"})";

// Every optional part absent: omitted keys missing, nullable ones null.
const std::string kBareMachine =
    R"({"id":"m_x","name":"","desiredState":"","state":"stopped","revision":0,)"
    R"("operationId":null,"template":{"id":"","version":"","digest":""},)"
    R"("spec":{"vcpus":0,"memMiB":0,"persistentDiskGiB":0},)"
    R"("storage":{"sizeGiB":0,"mountPath":"","persistent":false,"synced":false},)"
    R"("runtime":{"ready":false},"timeoutAt":null,"onTimeout":"",)"
    R"("autoSuspendAfterSeconds":null,"metadata":null,"vault":false,"guestUser":"",)"
    R"("createdAt":"0001-01-01T00:00:00Z","updatedAt":"0001-01-01T00:00:00Z"})";

// Also the answer to every call in MutationsSendKeyAndBody, whichever operation that call asks
// for.
const std::string kOperation =
    R"({"id":"op_1","machineId":"m_a","type":"start","state":"queued","error":null,)"
    R"("createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z"})";

std::string withMetadata(const std::string& machine, const std::string& metadata) {
  std::string s = machine;
  // 15 is the length of the text "metadata":null with its quotes. The machine passed in must
  // contain that text: otherwise find returns npos and replace throws std::out_of_range.
  s.replace(s.find(R"("metadata":null)"), 15, R"("metadata":)" + metadata);
  return s;
}

TEST(MachineRecord, RoundTrips) {
  expectRoundTrip<Machine>(kFullMachine);
  expectRoundTrip<Machine>(kBareMachine);
  // An empty map must come back as {} and not collapse into the null of the bare machine.
  expectRoundTrip<Machine>(withMetadata(kBareMachine, "{}"));
}

TEST(MachineRecord, AbsentNullAndZeroStayApart) {
  Machine full, bare, empty;
  // decodeText returns an error value that tests false on success, hence ASSERT_FALSE for a decode
  // that must work.
  ASSERT_FALSE(sv::json::decodeText(kFullMachine, full));
  ASSERT_FALSE(sv::json::decodeText(kBareMachine, bare));
  ASSERT_FALSE(sv::json::decodeText(withMetadata(kBareMachine, "{}"), empty));

  // 2^53 + 1, the first positive integer a double cannot hold. Passing the number through a double
  // on the way would give 9007199254740992.
  EXPECT_EQ(full.Revision, 9007199254740993);
  EXPECT_EQ(full.Storage.SnapshotSeq, 9007199254740993);
  // An empty optional is unequal to any plain value, so comparing with false here and with 0 below
  // also proves that the value was present.
  EXPECT_EQ(full.Runtime.ProcessesPreserved, false);
  EXPECT_EQ(full.AutoSuspendAfterSeconds, 0);
  ASSERT_TRUE(full.TimeoutAt);
  // Offsets are kept in seconds east of UTC, so "+02:00" is 7200.
  EXPECT_EQ(full.TimeoutAt->offset, 2 * 3600);
  EXPECT_EQ(full.TimeoutAt->nsec, 123456789);
  // The sign covers the minutes as well: "-07:30" is -27000, not -25200 + 1800.
  EXPECT_EQ(full.AutoSuspendedAt->offset, -(7 * 3600 + 30 * 60));
  ASSERT_TRUE(full.LastError);
  EXPECT_EQ(full.LastError->Code, "boot_failed");
  EXPECT_EQ(full.Snapshot->ID, "s_1");
  EXPECT_EQ(full.Image->ID, "s_0");
  EXPECT_EQ(full.Metadata->at("team"), "red");

  EXPECT_FALSE(bare.Snapshot);
  EXPECT_FALSE(bare.Image);
  EXPECT_FALSE(bare.LastError);
  EXPECT_FALSE(bare.TimeoutAt);
  EXPECT_FALSE(bare.ArchiveAt);
  EXPECT_FALSE(bare.AutoSuspendedAt);
  EXPECT_FALSE(bare.AutoSuspendAfterSeconds);
  EXPECT_FALSE(bare.OperationID);
  EXPECT_FALSE(bare.Storage.SnapshotSeq);
  EXPECT_FALSE(bare.Runtime.ProcessesPreserved);
  EXPECT_FALSE(bare.Metadata);
  // Present but empty, unlike the null metadata of the bare machine just above.
  ASSERT_TRUE(empty.Metadata);
  EXPECT_TRUE(empty.Metadata->empty());
}

TEST(MachineRecord, MarshalIndentKeepsKeyOrderAndOffsets) {
  ActivityLease l;
  // The keys arrive in the reverse of the expected order, which shows that the output follows the
  // record and not the input text. The time must keep its half second and its own offset and not
  // be converted to UTC.
  ASSERT_FALSE(sv::json::decodeText(
      R"({"expiresAt":"2024-05-06T07:08:09.5-03:00","machineId":"m_a","id":"l1"})", l));
  auto doc = sv::json::encode(l);
  ASSERT_TRUE(doc);
  EXPECT_EQ(sv::json::marshalIndent(*doc).value(),
            "{\n"
            "  \"id\": \"l1\",\n"
            "  \"machineId\": \"m_a\",\n"
            "  \"expiresAt\": \"2024-05-06T07:08:09.5-03:00\"\n"
            "}");
}

TEST(TemplateRecord, RoundTripsAndCapabilities) {
  const std::string full =
      R"({"id":"agent-browser","version":"v3","digest":"sha256:aa","description":"Browser",)"
      R"("arch":"x86_64","runtime":{"node":"20","python":"3.12"},)"
      R"("defaultSpec":{"vcpus":2,"memMiB":4096,"persistentDiskGiB":20},)"
      R"("capabilities":["browser","gpu"],"hidden":true,"preboot":true,)"
      R"("prebootSpecs":[{"vcpus":1,"memMiB":1024,"persistentDiskGiB":5,"rootDiskGiB":8}]})";
  // A template at its smallest: arch and defaultSpec are written even when they hold only zero
  // values, while description, runtime, capabilities and the preboot keys disappear.
  const std::string bare = R"({"id":"base","version":"","digest":"","arch":"",)"
                           R"("defaultSpec":{"vcpus":0,"memMiB":0,"persistentDiskGiB":0}})";
  expectRoundTrip<Template>(full);
  expectRoundTrip<Template>(bare);
  // A null list and an empty list are different values here, and each must be written back as it
  // was read.
  expectRoundTrip<TemplateList>(R"({"templates":null})");
  expectRoundTrip<TemplateList>(R"({"templates":[]})");
  expectRoundTrip<TemplateList>(R"({"templates":[)" + bare + "]}");

  Template t;
  ASSERT_FALSE(sv::json::decodeText(full, t));
  EXPECT_TRUE(t.HasCapability("gpu"));
  EXPECT_TRUE(t.HasCapability("browser"));
  // Capabilities match whole and by exact case, so neither "GPU" nor the prefix "gp" finds "gpu".
  EXPECT_FALSE(t.HasCapability("GPU"));
  EXPECT_FALSE(t.HasCapability("gp"));
  EXPECT_FALSE(t.HasCapability(""));
}

TEST(MachineListRecord, RoundTrips) {
  // The cursor keeps null and "" apart when written back, although listing every machine stops at
  // either one.
  expectRoundTrip<MachineList>(R"({"machines":[],"nextCursor":null})");
  expectRoundTrip<MachineList>(R"({"machines":null,"nextCursor":""})");
  expectRoundTrip<MachineList>(R"({"machines":[)" + kBareMachine + R"(],"nextCursor":"c2"})");
}

TEST(RequestRecords, KeysAndOmissions) {
  // The name is written even when empty. The other fields appear only when set, and a set value of
  // 0 or false still counts, as the next two lines show.
  expectRoundTrip<CreateMachineRequest>(R"({"name":""})");
  expectRoundTrip<CreateMachineRequest>(R"({"name":"a","autoSuspendAfterSeconds":0})");
  expectRoundTrip<CreateMachineRequest>(R"({"name":"a","vault":false})");
  expectRoundTrip<CreateMachineRequest>(
      R"({"name":"dev","templateId":"agent-browser","templateVersion":"v3","snapshotId":"s_1",)"
      R"("imageId":"s_2","vcpus":2,"memMiB":4096,"persistentDiskGiB":20,"rootDiskGiB":10,)"
      R"("desiredState":"stopped","timeoutSeconds":3600,"onTimeout":"kill",)"
      R"("metadata":{"a":"1","b":"2"},"archiveSeconds":60,"autoSuspendAfterSeconds":300,)"
      R"("vault":true,"pool":"p1","guestUser":"dev"})");

  // With nothing set, these requests are written as an empty object, which is also the body the
  // calls further down send.
  expectRoundTrip<StartMachineRequest>("{}");
  expectRoundTrip<StartMachineRequest>(R"({"host":"h1","vault":false})");
  expectRoundTrip<StopMachineRequest>("{}");
  expectRoundTrip<StopMachineRequest>(R"({"timeoutSeconds":30})");
  expectRoundTrip<ResumeMachineRequest>("{}");
  expectRoundTrip<ResumeMachineRequest>(R"({"vault":false})");
  expectRoundTrip<ActivityLeaseRequest>("{}");
  expectRoundTrip<ActivityLeaseRequest>(R"({"ttlSeconds":60})");

  // Metadata is the one key an update does not omit: unset it is written as null, and an empty map
  // as {}.
  expectRoundTrip<UpdateMachineRequest>(R"({"metadata":null})");
  expectRoundTrip<UpdateMachineRequest>(R"({"timeoutSeconds":0,"metadata":null})");
  expectRoundTrip<UpdateMachineRequest>(
      R"({"rootDiskGiB":20,"persistentDiskGiB":40,"timeoutSeconds":60,"onTimeout":"pause",)"
      R"("metadata":{},"autoSuspendAfterSeconds":0,"vault":false})");
}

TEST(UsageRecord, RoundTrips) {
  // storedBytes holds the largest signed 64-bit value and exclusiveBytes a negative one, so the
  // byte counts need a signed 64-bit type.
  expectRoundTrip<Usage>(
      R"({"computedAt":"2024-05-06T07:08:09+05:30","logicalBytes":9007199254740993,)"
      R"("storedBytes":9223372036854775807,"exclusiveBytes":-1,"machines":3,"snapshots":2,)"
      R"("images":2,"limits":{"maxMachines":5,)"
      R"("machineSpec":{"vcpus":2,"memMiB":4096,"persistentDiskGiB":20},)"
      R"("machineSpecs":[{"vcpus":8,"memMiB":16384,"persistentDiskGiB":100,"rootDiskGiB":50}],)"
      R"("maxSnapshots":10,"maxStoredGiB":0,"maxImages":10,"liveSnapshots":true,)"
      R"("vault":{"maxItems":100,"maxBytes":1048576}},)"
      R"("storage":{"machines":[{"id":"m_a","name":"dev","state":"running",)"
      R"("sizeBytes":9007199254740993,"diskBytes":1,"snapshots":2,"snapshotBytes":3}],)"
      R"("deletedMachineSnapshots":1,"deletedMachineSnapshotBytes":4}})");
  // Left without its final brace, so that the two checks below can either close it or append a
  // storage object first.
  const std::string bare =
      R"({"computedAt":null,"logicalBytes":0,"storedBytes":0,"exclusiveBytes":0,"machines":0,)"
      R"("snapshots":0,"images":0,"limits":{"maxMachines":0,"maxSnapshots":0,)"
      R"("maxStoredGiB":0,"maxImages":0})";
  expectRoundTrip<Usage>(bare + "}");
  expectRoundTrip<Usage>(bare + R"(,"storage":{"machines":null,"deletedMachineSnapshots":0,)"
                                R"("deletedMachineSnapshotBytes":0}})");
}

TEST(OperationRecord, RoundTripsAndDone) {
  expectRoundTrip<Operation>(kOperation);
  expectRoundTrip<Operation>(
      R"({"id":"op_2","machineId":"m_x","type":"create","state":"failed",)"
      R"("phase":"downloading","trigger":"user","error":{"code":"x","message":"y",)"
      R"("requestId":"","retryable":true,"operationId":"op_2"},)"
      R"("createdAt":"2024-05-06T07:08:09.000000001+01:00","updatedAt":"2024-05-06T07:08:10Z",)"
      R"("machine":)" +
      kBareMachine + "}");

  // Only the exact words "succeeded" and "failed" end an operation. The empty state, "done" and
  // the capitalized "Succeeded" all count as still going.
  struct {
    const char* state;
    bool done;
  } cases[] = {{"queued", false}, {"running", false}, {"succeeded", true}, {"failed", true},
               {"", false},       {"done", false},    {"Succeeded", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Operation op;
    op.State = c.state;
    EXPECT_EQ(op.Done(), c.done);
  }
}

// The order of the members matters. The client takes the server's URL and a raw pointer to the
// HTTP client, so both must be built before it, and because members are destroyed in reverse it is
// gone before either of them.
struct MachineCallsTest : ::testing::Test {
  FakeServer srv;
  std::unique_ptr<sv::HttpClient> http = sv::HttpClient::create({}).value();
  sv::Context ctx;
  Client api = NewClient(srv.url(), http.get(), std::make_shared<StaticToken>("tok"));

  static std::string header(const FakeServer::Seen& s, const char* name) {
    auto it = s.headers.find(name);
    return it == s.headers.end() ? "<none>" : it->second;
  }
};

TEST_F(MachineCallsTest, ListQuery) {
  // A limit of 0 or below and an empty cursor are left out of the query. Metadata pairs become
  // repeated "key:value" parameters in key order, so env comes before team although it is given
  // second, and the colon is escaped as %3A. A space in the query turns into "+", unlike in a
  // path, where it is %20.
  struct Case {
    ListMachinesOptions opts;
    std::string target;
  } cases[] = {
      {{}, "/v1/machines"},
      {{"", -5, {}}, "/v1/machines"},
      {{"c2", 0, {{"team", "red"}, {"env", "dev"}}},
       "/v1/machines?cursor=c2&metadata=env%3Adev&metadata=team%3Ared"},
      {{"a b/c", 50, {{"k", "v w"}}}, "/v1/machines?cursor=a+b%2Fc&limit=50&metadata=k%3Av+w"},
  };
  srv.replyAlways(200, R"({"machines":[{"id":"m_a"},{"id":"m_b"}],"nextCursor":"c3"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto page = api.ListMachinesWith(ctx, c.opts);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_TRUE(page->Machines);
    ASSERT_EQ(page->Machines->size(), 2u);
    EXPECT_EQ((*page->Machines)[1].ID, "m_b");
    EXPECT_EQ(page->NextCursor, "c3");
  }
  // The short form with plain arguments; its request is the extra one in the count below and is
  // checked last.
  ASSERT_TRUE(api.ListMachines(ctx, "c9", 10));
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_EQ(seen[i].target, cases[i].target);
    EXPECT_EQ(header(seen[i], "Authorization"), "Bearer tok");
  }
  EXPECT_EQ(seen.back().target, "/v1/machines?cursor=c9&limit=10");
}

// Serves pages from a table keyed by the cursor asked for; a cursor not in it fails the test.
void servePages(FakeServer& srv, std::map<std::string, FakeServer::Answer> pages) {
  // The table is captured by value because the handler stays with the server after this function
  // returns. The first request has no cursor parameter, for which httplib gives an empty string,
  // so the first page sits under the key "".
  srv.handle([pages](const httplib::Request& req, httplib::Response& res) {
    auto it = pages.find(req.get_param_value("cursor"));
    if (it == pages.end()) {
      ADD_FAILURE() << "no page for " << req.target;
      res.status = 500;
      return;
    }
    res.status = it->second.status;
    res.set_content(it->second.body, "application/json");
  });
}
FakeServer::Answer page(std::string body) {
  return {200, std::move(body)};
}

TEST_F(MachineCallsTest, ListAllFollowsCursorsInOrder) {
  // The middle page has no machines but does have a cursor, so an empty page must not end the
  // listing.
  servePages(srv, {
                      {"", page(R"({"machines":[{"id":"m_1"},{"id":"m_2"}],"nextCursor":"c1"})")},
                      {"c1", page(R"({"machines":[],"nextCursor":"c2"})")},
                      {"c2", page(R"({"machines":[{"id":"m_3"}],"nextCursor":null})")},
                  });
  // The filter has to be sent again with every page, as the targets below show; the cursor alone
  // does not replace it.
  auto all = api.ListAllMachinesWith(ctx, {{"team", "red"}});
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::string> ids;
  for (const auto& m : *all) ids.push_back(m.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"m_1", "m_2", "m_3"}));
  std::vector<std::string> targets;
  for (const auto& s : srv.seen()) targets.push_back(s.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/v1/machines?metadata=team%3Ared",
                         "/v1/machines?cursor=c1&metadata=team%3Ared",
                         "/v1/machines?cursor=c2&metadata=team%3Ared",
                     }));
}

TEST_F(MachineCallsTest, ListAllEnds) {
  // The first case would loop forever if cursors were simply followed, since page "c1" names
  // itself as the next one. The listing stops after two requests without an error and keeps the
  // machines of both pages.
  struct Case {
    const char* name;
    std::map<std::string, FakeServer::Answer> pages;
    size_t requests;
    size_t machines;
  } cases[] = {
      {"repeated cursor",
       {{"", page(R"({"machines":[{"id":"m_1"}],"nextCursor":"c1"})")},
        {"c1", page(R"({"machines":[{"id":"m_2"}],"nextCursor":"c1"})")}},
       2,
       2},
      {"empty cursor", {{"", page(R"({"machines":[{"id":"m_1"}],"nextCursor":""})")}}, 1, 1},
      {"no cursor key", {{"", page(R"({"machines":null})")}}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server records requests across all cases, so each case counts from where the one before
    // it ended.
    const size_t before = srv.seen().size();
    servePages(srv, c.pages);
    auto all = api.ListAllMachines(ctx);
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->size(), c.machines);
    auto seen = srv.seen();
    ASSERT_EQ(seen.size() - before, c.requests);
    EXPECT_EQ(seen[before].target, "/v1/machines");
  }
}

TEST_F(MachineCallsTest, ListAllFailureEndsTheCall) {
  // The first page succeeds and the second answers 500 with an empty body. The whole call then
  // fails, and the machine already read is not returned.
  servePages(
      srv, {{"", page(R"({"machines":[{"id":"m_1"}],"nextCursor":"gone"})")}, {"gone", {500, ""}}});
  auto all = api.ListAllMachines(ctx);
  ASSERT_FALSE(all);
  // With no error body to read a code from, the client reports "internal" for this status.
  EXPECT_EQ(ErrorCode(all.error()), "internal");
  // One request for each page: the failed one is not sent a second time.
  EXPECT_EQ(srv.seen().size(), 2u);
}

TEST_F(MachineCallsTest, ListAllGivesUpOnEndlessCursors) {
  // Atomic because the handler counts on a server thread while the test reads the value on its
  // own.
  std::atomic<int> n{0};
  // Each answer names a cursor not seen before, so the check for a repeated cursor cannot end the
  // listing and only the cap on pages can.
  srv.handle([&n](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"machines":[],"nextCursor":"c)" + std::to_string(++n) + R"("})",
                    "application/json");
  });
  auto all = api.ListAllMachines(ctx);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), "skelvaneapi: machine list did not terminate");
  // The cap is exact: 10000 pages are requested, and then the call returns an error instead of a
  // partial list.
  EXPECT_EQ(n.load(), 10000);
}

TEST_F(MachineCallsTest, MutationsSendKeyAndBody) {
  // The slash and the space both need escaping. A bare "/" would split the id into two path
  // segments and address something else.
  const std::string id = "a/b c";
  const std::string esc = "/v1/machines/a%2Fb%20c";
  // A missing body and an empty one are different cases: nullopt stands for a request without body
  // or Content-Type, while "{}" is what a call with no options set still sends.
  struct Case {
    std::function<sv::Result<Operation>()> call;
    std::string method, target;
    std::optional<std::string> body;
  } cases[] = {
      {[&] {
         return api.CreateMachine(ctx, "ik_k",
                                  {.Name = "dev", .TemplateID = "base", .Vault = false});
       },
       "POST", "/v1/machines", R"({"name":"dev","templateId":"base","vault":false})"},
      {[&] { return api.StartMachine(ctx, "ik_k", id); }, "POST", esc + "/start", "{}"},
      {[&] { return api.StartMachine(ctx, "ik_k", id, {.Host = "h1"}); }, "POST", esc + "/start",
       R"({"host":"h1"})"},
      {[&] { return api.StopMachine(ctx, "ik_k", id); }, "POST", esc + "/stop", "{}"},
      {[&] { return api.StopMachine(ctx, "ik_k", id, {.TimeoutSeconds = 30}); }, "POST",
       esc + "/stop", R"({"timeoutSeconds":30})"},
      {[&] { return api.SuspendMachine(ctx, "ik_k", id); }, "POST", esc + "/suspend", "{}"},
      {[&] { return api.ResumeMachine(ctx, "ik_k", id); }, "POST", esc + "/resume", "{}"},
      {[&] { return api.ResumeMachineWith(ctx, "ik_k", id, {.Vault = false}); }, "POST",
       esc + "/resume", R"({"vault":false})"},
      {[&] { return api.DeleteMachine(ctx, "ik_k", id); }, "DELETE", esc, std::nullopt},
  };
  // One fixed answer serves every call, so the type is "start" even for a delete: the result comes
  // from the server's answer, not from the method called.
  srv.replyAlways(202, kOperation);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body.value_or("<none>"));
    auto op = c.call();
    ASSERT_TRUE(op) << op.error().message();
    EXPECT_EQ(op->ID, "op_1");
    EXPECT_EQ(op->Type, "start");
    EXPECT_FALSE(op->Error);
    EXPECT_FALSE(op->Done());
  }
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(seen[i].method, c.method);
    EXPECT_EQ(seen[i].target, c.target);
    EXPECT_EQ(seen[i].body, c.body.value_or(""));
    // Content-Type goes along with a body only, so the DELETE must come without one.
    EXPECT_EQ(header(seen[i], "Content-Type"), c.body ? "application/json" : "<none>");
    EXPECT_EQ(header(seen[i], "Idempotency-Key"), "ik_k");
    EXPECT_EQ(header(seen[i], "Authorization"), "Bearer tok");
  }
}

TEST_F(MachineCallsTest, EmptyKeySendsNothing) {
  // Covers create, start, stop, suspend, resume, delete and the updates, since each of them takes
  // an idempotency key. No answer is scripted, so a request that slipped through would also fail
  // the test as unscripted.
  std::vector<std::function<sv::Error()>> calls = {
      [&] { return api.CreateMachine(ctx, "", {.Name = "x"}).error(); },
      [&] { return api.StartMachine(ctx, "", "m_a").error(); },
      [&] { return api.StopMachine(ctx, "", "m_a").error(); },
      [&] { return api.SuspendMachine(ctx, "", "m_a").error(); },
      [&] { return api.ResumeMachine(ctx, "", "m_a").error(); },
      [&] { return api.ResumeMachineWith(ctx, "", "m_a", {.Vault = true}).error(); },
      [&] { return api.DeleteMachine(ctx, "", "m_a").error(); },
      [&] { return api.UpdateMachine(ctx, "", "m_a", {.OnTimeout = "kill"}).error(); },
      [&] { return api.SetMachineTimeout(ctx, "", "m_a", 60).error(); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i]().message(), "skelvaneapi: idempotency key required");
  }
  // The key is checked before anything is sent, so the server must have recorded no request.
  EXPECT_TRUE(srv.seen().empty());
}

TEST_F(MachineCallsTest, UpdateAnswersWithTheMachine) {
  // A timeout of 0 is a real value and must be sent. Metadata left unset goes out as null and an
  // empty map as {}, and DiskGiB is written under the key "persistentDiskGiB".
  struct Case {
    std::function<sv::Result<Machine>()> call;
    std::string body;
  } cases[] = {
      {[&] { return api.SetMachineTimeout(ctx, "ik_t", "m/1", 0); },
       R"({"timeoutSeconds":0,"metadata":null})"},
      {[&] {
         return api.UpdateMachine(ctx, "ik_t", "m/1",
                                  {.TimeoutSeconds = 600, .OnTimeout = "pause"});
       },
       R"({"timeoutSeconds":600,"onTimeout":"pause","metadata":null})"},
      {[&] {
         return api.UpdateMachine(
             ctx, "ik_t", "m/1", {.DiskGiB = 40, .Metadata = std::map<std::string, std::string>{}});
       },
       R"({"persistentDiskGiB":40,"metadata":{}})"},
  };
  // Updates are answered with the machine itself rather than an operation, so the answer here is a
  // full machine record.
  srv.replyAlways(200, kFullMachine);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto m = c.call();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->ID, "m_abc");
  }
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    // SetMachineTimeout must produce the same kind of PATCH request as UpdateMachine, with only
    // the timeout set in it.
    EXPECT_EQ(seen[i].method, "PATCH");
    EXPECT_EQ(seen[i].target, "/v1/machines/m%2F1");
    EXPECT_EQ(seen[i].body, cases[i].body);
    EXPECT_EQ(header(seen[i], "Idempotency-Key"), "ik_t");
  }
}

TEST_F(MachineCallsTest, GetAndWake) {
  srv.reply(200, kBareMachine);
  auto got = api.GetMachine(ctx, "dev box");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->State, "stopped");
  EXPECT_FALSE(got->TimeoutAt);
  // Queued only now because reply answers whichever request comes next, regardless of its target.
  srv.reply(200, kFullMachine);
  auto woke = api.WakeMachine(ctx, "m/1");
  ASSERT_TRUE(woke) << woke.error().message();
  EXPECT_EQ(woke->Revision, 9007199254740993);

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/machines/dev%20box");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "/v1/machines/m%2F1/wake");
  // Waking takes no options but still posts an empty object.
  EXPECT_EQ(seen[1].body, "{}");
  // Neither call takes an idempotency key, and the header must then be absent rather than empty.
  for (const auto& s : seen) EXPECT_EQ(header(s, "Idempotency-Key"), "<none>");
}

TEST_F(MachineCallsTest, TemplatesAndUsage) {
  // A null list from the server is returned as an empty vector, not as an error.
  srv.reply(200, R"({"templates":null})");
  auto none = api.Templates(ctx);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  // The second template has nothing but an id: keys missing from an answer do not make decoding
  // fail.
  srv.reply(200, R"({"templates":[{"id":"base","capabilities":["ssh"]},{"id":"gpu"}]})");
  auto two = api.Templates(ctx);
  ASSERT_TRUE(two) << two.error().message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_TRUE((*two)[0].HasCapability("ssh"));
  EXPECT_EQ((*two)[1].ID, "gpu");

  // Most keys are missing here as well. The null time and the missing storage must come back
  // empty, and the limit of -1 must keep its sign.
  srv.reply(200, R"({"computedAt":null,"storedBytes":9007199254740993,)"
                 R"("limits":{"maxStoredGiB":-1}})");
  auto u = api.Usage(ctx);
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_FALSE(u->ComputedAt);
  EXPECT_EQ(u->StoredBytes, 9007199254740993);
  EXPECT_EQ(u->Limits.MaxStoredGiB, -1);
  EXPECT_FALSE(u->Storage);

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/v1/templates");
  EXPECT_EQ(seen[2].target, "/v1/usage");
  for (const auto& s : seen) EXPECT_EQ(s.method, "GET");
}

TEST_F(MachineCallsTest, ActivityLeases) {
  // The lease id is part of the path and is escaped like the machine id, so "l 1" becomes "l%201"
  // in the target.
  srv.reply(200, R"({"id":"l 1","machineId":"m/1","expiresAt":"2024-05-06T07:08:09+02:00"})");
  auto lease = api.PutActivityLease(ctx, "m/1", "l 1", {.TTLSeconds = 60});
  ASSERT_TRUE(lease) << lease.error().message();
  EXPECT_EQ(lease->MachineID, "m/1");
  // The offset of the answer survives: "+02:00" is 7200 seconds.
  EXPECT_EQ(lease->ExpiresAt.offset, 7200);

  // A 204 has no body to decode, and the call must still count as a success, shown by an error
  // value that tests false.
  srv.reply(204, "");
  EXPECT_FALSE(api.DeleteActivityLease(ctx, "m/1", "l 1"));

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/v1/machines/m%2F1/activity-leases/l%201");
  EXPECT_EQ(seen[0].body, R"({"ttlSeconds":60})");
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].target, "/v1/machines/m%2F1/activity-leases/l%201");
  EXPECT_EQ(seen[1].body, "");
  // Leases are addressed by an id the caller chooses, and both calls go out without an idempotency
  // key.
  for (const auto& s : seen) EXPECT_EQ(header(s, "Idempotency-Key"), "<none>");
}

}  // namespace
}  // namespace skelvaneapi
