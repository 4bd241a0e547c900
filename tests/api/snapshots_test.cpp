/*
 * Checks the snapshot records and the client calls that carry them, in two layers. The record
 * tests work on JSON text alone, decoding and encoding samples without a server. The call tests
 * share a fixture that points a client at a fake service: a test sets a reply, makes the call,
 * then looks at the returned value or at the requests the service recorded. Snapshot calls and
 * their image names are held to the same routes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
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
using skelvane::testing::wireText;

// Every optional key is present, some with awkward values: 9007199254740993 is 2^53 + 1, which a
// double cannot hold, so a number parsed through one would come back as ...992. The time has a
// single nanosecond and an offset other than UTC, and exclusiveBytes is an explicit 0.
const std::string kFullSnapshot =
    R"({"id":"s_1","name":"base","description":"clean","sourceMachineId":"m_a",)"
    R"("sourceSnapshotSeq":9007199254740993,)"
    R"("template":{"id":"agent-browser","version":"v3","digest":"sha256:aa"},)"
    R"("rootSizeBytes":9007199254740993,"dataSizeBytes":1,"exclusiveBytes":0,)"
    R"("createdAt":"2024-05-06T07:08:09.000000001+09:00",)"
    R"("defaultSpec":{"vcpus":1,"memMiB":512,"persistentDiskGiB":1},"status":"failed",)"
    R"("error":"disk full","guestUser":"dev"})";

// The keys left out here, such as exclusiveBytes and defaultSpec, are the ones a record may lack;
// those kept are written even when empty or zero.
const std::string kBareSnapshot =
    R"({"id":"s_2","name":"","sourceMachineId":"","sourceSnapshotSeq":0,)"
    R"("template":{"id":"","version":"","digest":""},"rootSizeBytes":0,)"
    R"("createdAt":"0001-01-01T00:00:00Z","status":""})";

TEST(SnapshotRecords, RoundTrip) {
  expectRoundTrip<Snapshot>(kFullSnapshot);
  expectRoundTrip<Snapshot>(kBareSnapshot);
  // A null list and an empty one are separate inputs, since each has to keep its own form.
  expectRoundTrip<SnapshotList>(R"({"snapshots":null})");
  expectRoundTrip<SnapshotList>(R"({"snapshots":[]})");
  expectRoundTrip<SnapshotList>(R"({"snapshots":[)" + kBareSnapshot + "]}");
  expectRoundTrip<CreateSnapshotRequest>(R"({"name":"n"})");
  expectRoundTrip<CreateSnapshotRequest>(R"({"rootOnly":true,"name":"n","description":"d"})");
  expectRoundTrip<Files>(
      R"({"path":"/etc","type":"dir","size":4096,"mode":"drwxr-xr-x",)"
      R"("modTime":"2024-05-06T07:08:09+02:00","entries":[)"
      R"({"name":"hosts","type":"file","size":12,"mode":"-rw-r--r--",)"
      R"("modTime":"2024-05-06T07:08:09Z"},)"
      R"({"name":"l","type":"symlink","size":0,"mode":"Lrwxrwxrwx",)"
      R"("modTime":"2024-05-06T07:08:09-01:00","target":"/x"}],"truncated":true})");
  expectRoundTrip<Files>(R"({"path":"/a","type":"file","size":3,"mode":"-rw-r--r--",)"
                         R"("modTime":"2024-05-06T07:08:09.25Z","content":"hi\n"})");
  expectRoundTrip<Files>(
      R"({"path":"/bin/sh","type":"file","size":9007199254740993,"mode":"-rwxr-xr-x",)"
      R"("modTime":"2024-05-06T07:08:09Z","binary":true})");
}

// The optional fields must tell "not reported" from a reported zero, which plain integers could
// not do.
TEST(SnapshotRecords, UnknownAndZeroStayApart) {
  Snapshot full, bare;
  ASSERT_FALSE(sv::json::decodeText(kFullSnapshot, full));
  ASSERT_FALSE(sv::json::decodeText(kBareSnapshot, bare));
  // Comparing with 0 also proves the field is set, as an empty optional is not equal to 0. The
  // check on bare below tests presence, not the number.
  EXPECT_EQ(full.ExclusiveBytes, 0);
  EXPECT_FALSE(bare.ExclusiveBytes);
  EXPECT_TRUE(full.DefaultSpec);
  EXPECT_FALSE(bare.DefaultSpec);
  EXPECT_EQ(full.RootSizeBytes, 9007199254740993);
  // The offset is kept in seconds east of UTC, so +09:00 gives 32400, and the fraction .000000001
  // gives 1 nanosecond.
  EXPECT_EQ(full.CreatedAt.offset, 9 * 3600);
  EXPECT_EQ(full.CreatedAt.nsec, 1);
  // A request with only a name sends only the name.
  EXPECT_EQ(wireText(CreateSnapshotRequest{.Name = "n"}), R"({"name":"n"})");
}

// Member order matters: api is built from srv's address and the raw pointer held by http, so both
// must be declared before it. They are then also destroyed after it.
struct SnapshotCallsTest : ::testing::Test {
  FakeServer srv;
  std::unique_ptr<sv::HttpClient> http = sv::HttpClient::create({}).value();
  sv::Context ctx;
  Client api = NewClient(srv.url(), http.get(), std::make_shared<StaticToken>("svk_k"));

  static std::string header(const FakeServer::Seen& s, const char* name) {
    auto it = s.headers.find(name);
    return it == s.headers.end() ? "<none>" : it->second;
  }
};

// Each snapshot call and its older image name, which must send the very same request.
TEST_F(SnapshotCallsTest, RequestsAndImageAliases) {
  // The lambdas below capture this and the fixture by reference, so they may run only while the
  // test body does.
  const CreateSnapshotRequest req{.Name = "n", .Description = "a b"};
  // One row pairs the two calls with the single request both must send. In the targets, a slash in
  // an id becomes %2F and a blank %20, while a blank in the query becomes "+". An empty file path
  // is sent as "/".
  struct Case {
    std::function<sv::Error()> snapshot, image;
    std::string method, target, body, key;
  } cases[] = {
      {[&] { return api.CreateSnapshot(ctx, "ik_s", "m/1", req).error(); },
       [&] { return api.CreateImage(ctx, "ik_s", "m/1", req).error(); }, "POST",
       "/v1/machines/m%2F1/snapshots", R"({"name":"n","description":"a b"})", "ik_s"},
      {[&] { return api.ListSnapshots(ctx).error(); }, [&] { return api.ListImages(ctx).error(); },
       "GET", "/v1/snapshots", "", "<none>"},
      {[&] { return api.GetSnapshot(ctx, "s/1").error(); },
       [&] { return api.GetImage(ctx, "s/1").error(); }, "GET", "/v1/snapshots/s%2F1", "",
       "<none>"},
      {[&] { return api.SnapshotFiles(ctx, "s/1", "").error(); },
       [&] { return api.ImageFiles(ctx, "s/1", "").error(); }, "GET",
       "/v1/snapshots/s%2F1/files?path=%2F", "", "<none>"},
      {[&] { return api.SnapshotFiles(ctx, "s_1", "/home/a b").error(); },
       [&] { return api.ImageFiles(ctx, "s_1", "/home/a b").error(); }, "GET",
       "/v1/snapshots/s_1/files?path=%2Fhome%2Fa+b", "", "<none>"},
      {[&] { return api.DeleteSnapshot(ctx, "ik_d", "s 1"); },
       [&] { return api.DeleteImage(ctx, "ik_d", "s 1"); }, "DELETE", "/v1/snapshots/s%201", "",
       "ik_d"},
  };
  // An empty object is enough for every call here to succeed, as the checks in the loop require;
  // this test is about requests, not results.
  srv.replyAlways(200, "{}");
  // Each row sends its snapshot request first and its image request second; the index arithmetic
  // below relies on that order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    sv::Error a = c.snapshot();
    EXPECT_FALSE(a) << a.message();
    sv::Error b = c.image();
    EXPECT_FALSE(b) << b.message();
  }
  auto seen = srv.seen();
  // Stops the test if a call sent no request or more than one, because the pairing would then be
  // off and the index could run past the table.
  ASSERT_EQ(seen.size(), 2 * std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    // Two requests belong to each row: requests 6 and 7 both map to row 3, and the odd one is the
    // image call.
    const auto& c = cases[i / 2];
    SCOPED_TRACE(c.method + " " + c.target + (i % 2 ? " (image)" : ""));
    EXPECT_EQ(seen[i].method, c.method);
    EXPECT_EQ(seen[i].target, c.target);
    EXPECT_EQ(seen[i].body, c.body);
    EXPECT_EQ(header(seen[i], "Idempotency-Key"), c.key);
    EXPECT_EQ(header(seen[i], "X-API-Key"), "svk_k");
  }
}

TEST_F(SnapshotCallsTest, Answers) {
  srv.reply(201, kFullSnapshot);
  auto made = api.CreateSnapshot(ctx, "ik_s", "m_a", {.Name = "base"});
  ASSERT_TRUE(made) << made.error().message();
  // A snapshot that failed is still a successful call: the failure is data in the record, not an
  // error of the client.
  EXPECT_EQ(made->Status, "failed");
  EXPECT_EQ(made->Error, "disk full");

  srv.reply(200, R"({"snapshots":null})");
  auto none = api.ListSnapshots(ctx);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  srv.reply(200, R"({"snapshots":[{"id":"s_1","status":"pending"},{"id":"s_2"}]})");
  // Reads through the image name to show that it returns the same kind of records; keys missing
  // from the items are accepted.
  auto two = api.ListImages(ctx);
  ASSERT_TRUE(two) << two.error().message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].Status, "pending");
  EXPECT_EQ((*two)[1].ID, "s_2");

  srv.reply(200, R"({"path":"/etc","type":"dir","entries":[{"name":"hosts","size":12}],)"
                 R"("truncated":true})");
  auto files = api.SnapshotFiles(ctx, "s_1", "/etc");
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->Entries.size(), 1u);
  EXPECT_EQ(files->Entries[0].Size, 12);
  EXPECT_TRUE(files->Truncated);

  srv.reply(404, R"({"error":{"code":"not_found","message":"no such snapshot"}})");
  auto missing = api.GetSnapshot(ctx, "s_9");
  ASSERT_FALSE(missing);
  // The code comes from the error object in the reply's body, not from the 404 status alone.
  EXPECT_EQ(ErrorCode(missing.error()), "not_found");
}

// An empty idempotency key is refused before anything goes out, for creating and deleting under
// both names. No reply is set, and the empty record at the end proves that the error arose in the
// client.
TEST_F(SnapshotCallsTest, EmptyKeySendsNothing) {
  std::vector<std::function<sv::Error()>> calls = {
      [&] { return api.CreateSnapshot(ctx, "", "m_a", {.Name = "n"}).error(); },
      [&] { return api.CreateImage(ctx, "", "m_a", {.Name = "n"}).error(); },
      [&] { return api.DeleteSnapshot(ctx, "", "s_1"); },
      [&] { return api.DeleteImage(ctx, "", "s_1"); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i]().message(), "skelvaneapi: idempotency key required");
  }
  EXPECT_TRUE(srv.seen().empty());
}

}  // namespace
}  // namespace skelvaneapi
