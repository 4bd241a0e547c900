/*
 * Checks the vault records and the client calls around them, from JSON text up to whole exchanges.
 * The record tests pin down which keys are written and how null, empty and missing values differ.
 * The call tests use a fixture with a scripted service, where an answer is queued under a method
 * and target before the call that takes it. The sample items and the applied report serve both
 * groups, as text to decode and as answers to send.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/http_client.h"
#include "pkg/skelvaneapi/client.h"
#include "tests/api/call_cases.h"
#include "tests/api/scripted_server.h"
#include "tests/api/wire_text.h"

namespace skelvaneapi {
namespace {

using skelvane::testing::expectRequests;
using skelvane::testing::expectRoundTrip;
using skelvane::testing::ScriptedServer;
using skelvane::testing::wireText;

// The keys, those inside the selector included, stand in the order the encoder writes them,
// because a later test compares this text with an encoded item exactly.
const std::string kFileItem =
    R"({"id":"vi_1","name":"config-tool-auth.json","kind":"file","path":".config/tool/auth.json",)"
    R"("selector":{"env":"prod","team":"a b"},"size":42,"machines":2,)"
    R"("createdAt":"2026-06-01T10:00:00Z","updatedAt":"2026-06-09T10:13:20.123456789+02:00"})";

// An item without a path leaves that key out, while a missing selector is written as null.
const std::string kEnvItem =
    R"({"id":"vi_2","name":"TOKEN","kind":"env","selector":null,"size":0,"machines":5,)"
    R"("createdAt":"2026-06-01T10:00:00Z","updatedAt":"2026-06-01T10:00:00Z"})";

// Holds the optional parts of the report too: removed, kept and error. The shorter report in the
// round-trip test has none of them.
const std::string kApplied =
    R"({"at":"2026-06-09T10:13:20.5-05:00","env":["A","TOKEN"],)"
    R"("files":[{"path":".npmrc","sha256":"9f86d081884c7d65"}],"removed":[".old"],)"
    R"("kept":[{"path":".ssh/config","reason":"changed in the sandbox"}],"error":"disk full"})";

TEST(VaultRecords, RoundTrip) {
  expectRoundTrip<VaultItem>(kFileItem);
  expectRoundTrip<VaultItem>(kEnvItem);
  // An empty selector must stay {} and not turn into the null of the item above.
  expectRoundTrip<VaultItem>(
      R"({"id":"","name":"","kind":"","selector":{},"size":0,"machines":0,)"
      R"("createdAt":"0001-01-01T00:00:00Z","updatedAt":"0001-01-01T00:00:00Z"})");
  expectRoundTrip<VaultItemList>(R"({"items":[]})");
  expectRoundTrip<VaultItemList>(R"({"items":[)" + kEnvItem + "]}");
  expectRoundTrip<PutVaultItemRequest>(R"({"kind":"env","value":""})");
  expectRoundTrip<PutVaultItemRequest>(
      R"({"kind":"file","path":".npmrc","value":"x\n","selector":{"a":"1"}})");
  expectRoundTrip<ImportVaultItemsRequest>(R"({"values":{}})");
  expectRoundTrip<ImportVaultItemsRequest>(
      R"({"values":{"A":"1","B":""},"selector":{"env":"prod"}})");
  // An update has three distinct forms: null, an empty selector and a filled one. Folding the
  // first two together would change what the request says.
  expectRoundTrip<UpdateVaultItemRequest>(R"({"selector":null})");
  expectRoundTrip<UpdateVaultItemRequest>(R"({"selector":{}})");
  expectRoundTrip<UpdateVaultItemRequest>(R"({"selector":{"k":"v"}})");
  expectRoundTrip<VaultApplied>(kApplied);
  expectRoundTrip<VaultApplied>(R"({"at":"2026-06-09T10:13:20Z","env":[],"files":[]})");
  expectRoundTrip<MachineVault>(R"({"enabled":false,"items":[],"applied":null})");
  expectRoundTrip<MachineVault>(R"({"enabled":true,"items":[{"name":"TOKEN","kind":"env"},)"
                                R"({"name":"npmrc","kind":"file","path":".npmrc"}],"applied":)" +
                                kApplied + "}");
}

TEST(VaultRecords, WhatRequestsSend) {
  // No selector sends no selector key; an empty value is still sent.
  EXPECT_EQ(wireText(PutVaultItemRequest{.Kind = "env"}), R"({"kind":"env","value":""})");
  // Put and import drop an unset selector, whereas an update writes it as null, as the next check
  // shows. Encoding all three the same way would break one of them.
  EXPECT_EQ(wireText(ImportVaultItemsRequest{}), R"({"values":{}})");
  EXPECT_EQ(wireText(UpdateVaultItemRequest{}), R"({"selector":null})");
  // A selector that is set but empty counts as present, so it is sent as {} rather than null.
  EXPECT_EQ(wireText(UpdateVaultItemRequest{.Selector = Selector{}}), R"({"selector":{}})");
}

TEST(VaultRecords, DecodedValues) {
  VaultItem item;
  ASSERT_FALSE(sv::json::decodeText(kFileItem, item));
  EXPECT_EQ(item.Path, ".config/tool/auth.json");
  EXPECT_EQ(item.Selector, (Selector{{"env", "prod"}, {"team", "a b"}}));
  EXPECT_EQ(item.Size, 42);
  EXPECT_EQ(item.Machines, 2);
  // The time's +02:00 is held as 2 * 3600 = 7200 seconds, and all nine digits of the fraction
  // survive.
  EXPECT_EQ(item.UpdatedAt.offset, 7200);
  EXPECT_EQ(item.UpdatedAt.nsec, 123456789);

  // Unknown keys are ignored (a value, were the service ever to send one, included); missing
  // ones leave zero values.
  VaultItem bare;
  ASSERT_FALSE(sv::json::decodeText(R"({"name":"X","value":"secret","extra":[1]})", bare));
  EXPECT_EQ(bare.Name, "X");
  EXPECT_FALSE(bare.Selector);
  // Encoding the record again shows that the unknown value was dropped, not carried along in some
  // hidden field.
  EXPECT_EQ(wireText(bare).find("secret"), std::string::npos);

  MachineVault off;
  // Null means two things here: for items it gives an empty list, for applied it gives no report
  // at all.
  ASSERT_FALSE(sv::json::decodeText(R"({"enabled":false,"items":null,"applied":null})", off));
  EXPECT_FALSE(off.Enabled);
  EXPECT_TRUE(off.Items.empty());
  EXPECT_FALSE(off.Applied);
}

// The client takes the server's address and a raw pointer to the HTTP client, so srv and http must
// be declared before api and outlive it.
struct VaultCallsTest : ::testing::Test {
  ScriptedServer srv;
  std::unique_ptr<sv::HttpClient> http = sv::HttpClient::create({}).value();
  sv::Context ctx;
  Client api = NewClient(srv.url(), http.get(), std::make_shared<StaticToken>("access-1"));
};

// Each call's method, path and body; names with "/", a blank or "?" stay one path segment.
// None carries an idempotency key, and every one authenticates.
TEST_F(VaultCallsTest, Requests) {
  // A row holds the call, the expected method, target and body, and last the answer to send back.
  // The final two arguments name the header that carries the token: this one travels as a bearer
  // token, unlike the key in the snapshot tests, which goes in X-API-Key.
  expectRequests(
      srv,
      {
          {[&] { return api.ListVaultItems(ctx).error(); }, "GET", "/v1/vault", "",
           R"({"items":[]})"},
          {[&] { return api.PutVaultItem(ctx, "TOKEN", {.Kind = "env", .Value = ""}).error(); },
           "PUT", "/v1/vault/TOKEN", R"({"kind":"env","value":""})", kEnvItem},
          {[&] {
             return api
                 .PutVaultItem(ctx, "a/b c?d",
                               {.Kind = "file",
                                .Path = ".config/a b",
                                .Value = "line\r\n<&>",
                                .Selector = {{"env", "prod"}, {"a", "1"}}})
                 .error();
           },
           "PUT", "/v1/vault/a%2Fb%20c%3Fd",
           R"({"kind":"file","path":".config/a b","value":"line\r\n\u003c\u0026\u003e",)"
           R"("selector":{"a":"1","env":"prod"}})",
           kFileItem},
          {[&] {
             // Values are sorted by name as well, so B given first is sent second. The order is
             // fixed whatever the caller wrote, which lets the body be compared as text.
             return api.ImportVaultItems(ctx, {.Values = {{"B", "2"}, {"A", "x y"}}});
           },
           "POST", "/v1/vault/import", R"({"values":{"A":"x y","B":"2"}})", ""},
          {[&] {
             return api.ImportVaultItems(ctx, {.Values = {{"A", ""}}, .Selector = {{"k", "v"}}});
           },
           "POST", "/v1/vault/import", R"({"values":{"A":""},"selector":{"k":"v"}})", "{}"},
          {[&] { return api.UpdateVaultItem(ctx, "TOKEN", {}).error(); }, "PATCH",
           "/v1/vault/TOKEN", R"({"selector":null})", kEnvItem},
          {[&] {
             // Without the selector, as in the row before, the same call sends null; here the set
             // selector goes out as an object.
             return api.UpdateVaultItem(ctx, "T/1", {.Selector = Selector{{"k", "v"}}}).error();
           },
           "PATCH", "/v1/vault/T%2F1", R"({"selector":{"k":"v"}})", kEnvItem},
          {[&] { return api.DeleteVaultItem(ctx, "a b"); }, "DELETE", "/v1/vault/a%20b", "", ""},
          {[&] { return api.GetMachineVault(ctx, "m/1").error(); }, "GET",
           "/v1/machines/m%2F1/vault", "", R"({"enabled":true,"items":[],"applied":null})"},
          {[&] { return api.PushMachineVault(ctx, "m_a").error(); }, "POST",
           "/v1/machines/m_a/vault", "", kApplied},
      },
      "Authorization", "Bearer access-1");
}

TEST_F(VaultCallsTest, Answers) {
  // The key must match the request's method and target exactly, and the answer is used up by one
  // request.
  srv.answer("GET /v1/vault", 200, R"({"items":[)" + kFileItem + "," + kEnvItem + "]}");
  auto items = api.ListVaultItems(ctx);
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  // Comparing the encoded item with the sample covers every field at once, including order and
  // time offset.
  EXPECT_EQ(wireText((*items)[0]), kFileItem);
  EXPECT_EQ((*items)[1].Name, "TOKEN");
  EXPECT_FALSE((*items)[1].Selector);

  srv.answer("PUT /v1/vault/config-tool-auth.json", 200, kFileItem);
  auto put = api.PutVaultItem(ctx, "config-tool-auth.json", {.Kind = "file", .Value = "{}"});
  ASSERT_TRUE(put) << put.error().message();
  EXPECT_EQ(put->ID, "vi_1");
  EXPECT_EQ(put->Machines, 2);

  srv.answer("GET /v1/machines/m_a/vault", 200,
             R"({"enabled":true,"items":[{"name":"npmrc","kind":"file","path":".npmrc"}],)"
             R"("applied":)" +
                 kApplied + "}");
  auto mv = api.GetMachineVault(ctx, "m_a");
  ASSERT_TRUE(mv) << mv.error().message();
  EXPECT_TRUE(mv->Enabled);
  ASSERT_EQ(mv->Items.size(), 1u);
  EXPECT_EQ(mv->Items[0].Path, ".npmrc");
  // Stops here when the report is absent, since the next lines dereference it.
  ASSERT_TRUE(mv->Applied);
  // An error inside the report does not fail the call: the answer was a 200, so the text reaches
  // the caller as a field.
  EXPECT_EQ(mv->Applied->Error, "disk full");
  // A zone west of UTC gives a negative offset: -05:00 is -18000 seconds.
  EXPECT_EQ(mv->Applied->At.offset, -5 * 3600);

  srv.answer("POST /v1/machines/m_a/vault", 200, kApplied);
  // Pushing returns the report itself, the same record that reading the machine's vault nests
  // under applied.
  auto pushed = api.PushMachineVault(ctx, "m_a");
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(pushed->Env, (std::vector<std::string>{"A", "TOKEN"}));
  ASSERT_EQ(pushed->Files.size(), 1u);
  EXPECT_EQ(pushed->Files[0].SHA256, "9f86d081884c7d65");
  ASSERT_EQ(pushed->Kept.size(), 1u);
  EXPECT_EQ(pushed->Kept[0].Reason, "changed in the sandbox");
  EXPECT_EQ(pushed->Removed, (std::vector<std::string>{".old"}));
}

// A list whose items are null or missing is an empty list.
TEST_F(VaultCallsTest, ListsWithoutItems) {
  const char* answers[] = {R"({"items":null})", "{}", R"({"items":[]})"};
  // All three answers wait in one queue and leave it in order, so the second loop meets them in
  // the same sequence and its trace names the right one, given one request per call.
  for (const char* a : answers) srv.answer("GET /v1/vault", 200, a);
  for (const char* a : answers) {
    SCOPED_TRACE(a);
    auto l = api.ListVaultItems(ctx);
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_TRUE(l->empty());
  }
}

// Import and delete answer nothing the caller needs, whatever their body holds.
TEST_F(VaultCallsTest, CallsWithoutResultIgnoreTheBody) {
  // This body would fail any attempt to decode it, so success proves that import does not read it
  // as JSON.
  srv.answer("POST /v1/vault/import", 200, "not json");
  srv.answer("DELETE /v1/vault/A", 204, "");
  EXPECT_FALSE(api.ImportVaultItems(ctx, {.Values = {{"A", "1"}}}));
  EXPECT_FALSE(api.DeleteVaultItem(ctx, "A"));
}

TEST_F(VaultCallsTest, ServiceErrorsComeBackAsAPIErrors) {
  // The three answers have different keys, so they can all be queued up front without depending on
  // the order of the calls.
  srv.answer("POST /v1/vault/import", 422,
             R"({"error":{"code":"invalid_argument","message":"A: too long","requestId":"r9"}})");
  srv.answer("POST /v1/machines/m_a/vault", 409,
             R"({"error":{"code":"machine_not_running","message":"m_a is stopped"}})");
  srv.answer("GET /v1/vault", 503, "");
  sv::Error refused = api.ImportVaultItems(ctx, {.Values = {{"A", "1"}}});
  EXPECT_EQ(ErrorCode(refused), "invalid_argument");
  // The message is built as code, colon, text, and then the request id in brackets when the
  // service sent one.
  EXPECT_EQ(refused.message(), "invalid_argument: A: too long [request r9]");
  auto push = api.PushMachineVault(ctx, "m_a");
  ASSERT_FALSE(push);
  EXPECT_EQ(ErrorCode(push.error()), "machine_not_running");
  auto list = api.ListVaultItems(ctx);
  ASSERT_FALSE(list);
  // With no body to take a code from, the error falls back to the code "internal" and the standard
  // text for status 503.
  EXPECT_EQ(list.error().message(), "internal: Service Unavailable");
}

}  // namespace
}  // namespace skelvaneapi
