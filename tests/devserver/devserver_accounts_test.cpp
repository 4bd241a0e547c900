// The devserver's accounts as a client meets them: tokens, identity, API keys and invites.
// Request bodies are written out literally, so a misnamed key cannot hide on both sides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>

#include "internal/time.h"
#include "tests/devserver/inprocess_server.h"
#include "tests/e2e/accounts_fixture.h"
#include "tests/e2e/devserver_clock.h"
#include "tests/e2e/subprocess.h"

namespace sv::e2e {
namespace {

// Each server runs in the test's process.
using AccountsTest = InProcessAccountsTest;

// Nanoseconds from a to b, both RFC 3339 texts.
int64_t nanosBetween(const json& a, const json& b) {
  // get<std::string>() throws on null, so a timestamp that is missing its value ends the test here
  // instead of counting as zero.
  auto ta = parseRFC3339Nano(a.get<std::string>());
  auto tb = parseRFC3339Nano(b.get<std::string>());
  EXPECT_TRUE(ta && tb) << a << " " << b;
  // A text that does not parse has already been recorded as a failure; returning 0 only keeps the
  // empty result from being dereferenced below.
  if (!ta || !tb) return 0;
  // Seconds and nanoseconds are subtracted apart, and the second difference may be negative. From
  // 10.9s to 12.1s this gives 2000000000 + (100000000 - 900000000) = 1200000000. The 64-bit result
  // holds about 292 years.
  return (tb->sec - ta->sec) * 1000000000 + (tb->nsec - ta->nsec);
}

// Compared with UnorderedElementsAre, the names pin the whole key set of an answer: a key that was
// added fails the test just as a missing one does, while their order is left open.
std::vector<std::string> keysOf(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

using ::testing::UnorderedElementsAre;

TEST_F(AccountsTest, DevLoginGivesTokensForTheDemoUserOrANewOne) {
  auto tokens = signIn();
  EXPECT_THAT(keysOf(tokens), UnorderedElementsAre("accessToken", "accessExpiresAt", "refreshToken",
                                                   "refreshExpiresAt"));
  // The zone must be written as Z, so an offset such as +00:00 fails, and a fraction may have one
  // to nine digits. regex_match needs the whole text to fit, so nothing may follow the Z.
  std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z)");
  EXPECT_TRUE(std::regex_match(tokens["accessExpiresAt"].get<std::string>(), utc)) << tokens;
  // The default lifetimes: 15 minutes and 720 hours, from the same moment.
  EXPECT_EQ(nanosBetween(tokens["accessExpiresAt"], tokens["refreshExpiresAt"]),
            std::chrono::nanoseconds(std::chrono::hours(720) - std::chrono::minutes(15)).count());

  auto me = get("/v1/me", bearer(tokens));
  // A request that got no answer gives an empty result, so each is asserted before -> is used on
  // it; a fatal assertion leaves the test at that point.
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  // Bodies are compared as text here, which fixes the order of the keys and shows which ones are
  // left out. Parsing them first would hide both.
  EXPECT_EQ(me->body, R"({"userId":1,"login":"demo","name":"Demo User","admin":false,)"
                      R"("inviteRequired":false,"activated":true})");

  // A login the service has not seen is made, without the keys that are empty; it comes
  // after demo and the operator.
  auto other = get("/v1/me", bearer(signIn("alice")));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, R"({"userId":3,"login":"alice","admin":false,)"
                         R"("inviteRequired":false,"activated":true})");
}

TEST_F(AccountsTest, CallsWithoutAValidCredentialAreRefused) {
  struct Case {
    const char* name;
    httplib::Headers headers;
  };
  // One case sends nothing, two have the right form but were never issued, and one uses another
  // scheme. All get the same status and code, so a client needs one way of handling them.
  const Case cases[] = {
      {"none", {}},
      {"unknown access token", {{"Authorization", "Bearer sva_0123456789"}}},
      {"not a bearer token", {{"Authorization", "Basic ZGVtbzpkZW1v"}}},
      {"unknown API key", {{"X-API-Key", "svk_0123456789abcdef"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectError(get("/v1/me", c.headers), 401, "unauthenticated");
  }
}

TEST_F(AccountsTest, RefreshRotatesBothTokensAndRefusesTheOldOnes) {
  auto first = signIn();
  // Every later step depends on this order: the first pair has to be spent before its refusal can
  // be checked, and the second pair has to stay unspent until the last refresh.
  auto second = refresh(first["refreshToken"]);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_NE(second.parsed["accessToken"], first["accessToken"]);
  EXPECT_NE(second.parsed["refreshToken"], first["refreshToken"]);

  // The old access token has nearly all of its 15 minutes left, so it is the rotation that ends it
  // and not its age.
  expectError(get("/v1/me", bearer(first)), 401, "unauthenticated");
  auto me = get("/v1/me", bearer(second.parsed));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);

  // A refresh token works once. Its second use gets 401, unlike a malformed request, which gets
  // 400.
  auto reused = refresh(first["refreshToken"]);
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(reused.parsed["error"]["code"], "unauthenticated");
  EXPECT_EQ(reused.parsed["error"]["message"], "refresh token is invalid or expired");

  // Presenting the spent token again does not end the session: the newer refresh token still works
  // afterwards.
  auto third = refresh(second.parsed["refreshToken"]);
  EXPECT_EQ(third.status, 200) << third.body;

  // Three refreshes were sent after the sign-in, and the refused one counts in both figures.
  // Comparing the whole object also shows that signing in adds to none of the counters.
  EXPECT_EQ(stats(), (json{{"refreshes", 3},
                           {"refreshesRefused", 1},
                           {"deviceStarts", 0},
                           {"devicePolls", 0},
                           {"tokenExchanges", 0}}));
}

// The bodies are no JSON at all, an object without the token, an empty token, a number in its
// place, and an array instead of an object. They fail on their form, before the question whether a
// token is known, hence 400 and not 401.
TEST_F(AccountsTest, MalformedRefreshRequestsAre400) {
  for (const char* body :
       {"not json", "{}", R"({"refreshToken":""})", R"({"refreshToken":5})", R"(["svr_1"])"}) {
    SCOPED_TRACE(body);
    expectError(post("/v1/auth/refresh", body), 400, "bad_request");
  }
}

TEST_F(AccountsTest, TokensExpireAtTheEndOfTheirLifetimes) {
  // On a fake clock the limit can be tested to the millisecond, with no sleeping and no dependence
  // on the speed of the machine.
  restart({"--fake-clock", kFakeStart, "--access-ttl", "100ms"});
  FakeClock clock(server_->url());
  // Signing in before the first advance dates the tokens from kFakeStart itself, which the
  // expected times below rely on.
  auto tokens = signIn();
  EXPECT_EQ(tokens["accessExpiresAt"], timeAfter(kFakeStart, "100ms"));
  // Only the access lifetime was set, so the refresh lifetime keeps its default of 720 hours.
  EXPECT_EQ(tokens["refreshExpiresAt"], timeAfter(kFakeStart, "720h"));
  // The token is tried on both sides of the limit: at 99ms it still works, and at exactly 100ms it
  // is refused, so the expiry moment itself is already too late.
  clock.advance("99ms");
  auto me = get("/v1/me", bearer(tokens));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  clock.advance("1ms");
  expectError(get("/v1/me", bearer(tokens)), 401, "unauthenticated");
  // The refresh token outlives the access token and brings a new one, timed from now.
  auto renewed = refresh(tokens["refreshToken"]);
  EXPECT_EQ(renewed.status, 200);
  // Renewed at 100ms with a lifetime of 100ms, the new access token ends at 200ms after the start.
  EXPECT_EQ(renewed.parsed["accessExpiresAt"], timeAfter(kFakeStart, "200ms"));

  restart({"--fake-clock", kFakeStart, "--refresh-ttl", "100ms"});
  // A clock handle is tied to one server's URL, so it has to be made again after a restart and
  // before the next advance.
  clock = FakeClock(server_->url());
  // Two sessions are needed because a successful refresh spends its token: one is used at 99ms,
  // the other is left untouched for the try at 100ms.
  auto early = signIn();
  auto late = signIn();
  EXPECT_EQ(late["refreshExpiresAt"], timeAfter(kFakeStart, "100ms"));
  clock.advance("99ms");
  EXPECT_EQ(refresh(early["refreshToken"]).status, 200);
  clock.advance("1ms");
  auto refused = refresh(late["refreshToken"]);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.parsed["error"]["code"], "unauthenticated");
}

TEST_F(AccountsTest, RefreshDelayHoldsEachAnswer) {
  restart({"--fake-clock", kFakeStart, "--refresh-delay", "300ms"});
  FakeClock clock(server_->url());
  auto tokens = signIn();
  // The answer is held until the clock moves, and this thread has to move it, so the request runs
  // on another one. Capturing tokens by reference holds up because the future is declared after
  // it, and a future from std::async waits for its thread when destroyed.
  auto answer = std::async(std::launch::async, [&] { return refresh(tokens["refreshToken"]); });
  // The expected expiry below adds up as 300ms of delay plus the default 15 minutes. Tokens dated
  // from the arrival of the request would end at 15m0s instead.
  auto renewed = clock.answerAt(answer, "refresh delay", timeAfter(kFakeStart, "300ms"));
  EXPECT_EQ(renewed.status, 200) << renewed.body;
  // The new tokens date from the end of the delay.
  EXPECT_EQ(renewed.parsed["accessExpiresAt"], timeAfter(kFakeStart, "15m0.3s"));
}

TEST_F(AccountsTest, LogoutEndsTheSession) {
  auto tokens = signIn();
  auto other = signIn();
  // The body is empty: the session to end is the one whose access token comes in the header.
  auto out = post("/v1/auth/logout", "", bearer(tokens));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  // Logging out ends both halves of the session. Were the refresh token left working, a client
  // could bring the session back with it.
  expectError(get("/v1/me", bearer(tokens)), 401, "unauthenticated");
  EXPECT_EQ(refresh(tokens["refreshToken"]).status, 401);
  // Other sessions of the same user stay.
  auto still = get("/v1/me", bearer(other));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
}

TEST_F(AccountsTest, ApiKeysAreMadeListedUsedAndRevoked) {
  auto session = bearer(signIn());
  auto created =
      post("/v1/keys",
           R"({"name":"ci","scopes":["machines:read","images:read"],"expiresInDays":30})", session);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  // The answer has two parts: "key" is the full secret, and "apiKey" is the record that later
  // lists show.
  auto answer = json::parse(created->body);
  std::string secret = answer["key"];
  json key = answer["apiKey"];
  EXPECT_THAT(keysOf(key), UnorderedElementsAre("id", "name", "prefix", "scopes", "createdAt",
                                                "lastUsedAt", "expiresAt"));
  EXPECT_EQ(key["name"], "ci");
  EXPECT_EQ(key["scopes"], json::parse(R"(["machines:read","images:read"])"));
  EXPECT_TRUE(key["lastUsedAt"].is_null());
  // LL makes the product 64-bit from the first factor on. Thirty days are 2592000 seconds, or
  // 2592000000000000 nanoseconds, far beyond a 32-bit int.
  EXPECT_EQ(nanosBetween(key["createdAt"], key["expiresAt"]), 30LL * 24 * 3600 * 1000000000);
  // Fatal, since the checks below cut off four characters and mean something only if those are
  // "svk_".
  ASSERT_TRUE(secret.starts_with("svk_")) << secret;
  std::string prefix = key["prefix"];
  EXPECT_FALSE(prefix.empty());
  // The prefix has to be shorter than the part after "svk_", so that showing it does not give the
  // key away. With a secret of 20 characters it could have at most 15.
  EXPECT_LT(prefix.size() + 4, secret.size());
  EXPECT_TRUE(secret.substr(4).starts_with(prefix)) << prefix << " " << secret;

  // This call also counts as the key's first use. It has to come before the list is read, because
  // lastUsedAt is null until then.
  auto me = get("/v1/me", {{"X-API-Key", secret}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(json::parse(me->body)["login"], "demo");

  // The secret is shown once; later answers carry the prefix only, and the last use.
  auto list = get("/v1/keys", session);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200);
  // The search leaves out "svk_", so the secret would be found even if it were listed without that
  // marker.
  EXPECT_EQ(list->body.find(secret.substr(4)), std::string::npos) << list->body;
  auto keys = json::parse(list->body)["keys"];
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["id"], key["id"]);
  EXPECT_TRUE(keys[0]["lastUsedAt"].is_string()) << keys[0];

  auto revoked = del("/v1/keys/" + key["id"].get<std::string>(), session);
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 204);
  // A revoked key gets a code of its own, while a key that was never issued gets
  // "unauthenticated". The service therefore still knows the key, although the list no longer
  // shows it.
  expectError(get("/v1/me", {{"X-API-Key", secret}}), 401, "api_key_revoked");
  EXPECT_EQ(json::parse(get("/v1/keys", session)->body), json::parse(R"({"keys":[]})"));
  // Revoking is not repeatable: the second call finds nothing and gets 404.
  expectError(del("/v1/keys/" + key["id"].get<std::string>(), session), 404, "not_found");
  // The encoded slash must stay inside one path segment while the route is chosen and be decoded
  // afterwards. The message with "a/b" shows both; decoded too early, the path would have a
  // segment more.
  auto escaped = del("/v1/keys/a%2Fb", session);
  expectError(escaped, 404, "not_found");
  EXPECT_EQ(json::parse(escaped->body)["error"]["message"], "no such API key: a/b");
}

TEST_F(AccountsTest, ApiKeyRequestsAreChecked) {
  auto session = bearer(signIn());
  // A null scope list is valid and stands for the default set, and leaving out expiresInDays makes
  // a key without an expiry.
  auto plain = post("/v1/keys", R"({"name":"agent","scopes":null})", session);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->status, 201) << plain->body;
  auto answer = json::parse(plain->body);
  EXPECT_EQ(answer["apiKey"]["scopes"],
            json::parse(R"(["machines:read","machines:write","machines:delete","images:read"])"));
  EXPECT_TRUE(answer["apiKey"]["expiresAt"].is_null());

  // In turn: no name, a scope that does not exist, a string where a list belongs, too many days,
  // and a number written as a string.
  for (const char* body : {R"({"scopes":null})", R"({"name":"x","scopes":["machines:fly"]})",
                           R"({"name":"x","scopes":"machines:read"})",
                           R"({"name":"x","scopes":null,"expiresInDays":366})",
                           R"({"name":"x","scopes":null,"expiresInDays":"7"})"}) {
    SCOPED_TRACE(body);
    expectError(post("/v1/keys", body, session), 400, "bad_request");
  }

  // Keys are managed from a sign-in only.
  httplib::Headers withKey = {{"X-API-Key", answer["key"].get<std::string>()}};
  // The key itself is valid, so the answer is 403 and not 401: the caller is known but may not do
  // this, whether creating, listing or revoking.
  expectError(post("/v1/keys", R"({"name":"y","scopes":null})", withKey), 403, "permission_denied");
  expectError(get("/v1/keys", withKey), 403, "permission_denied");
  expectError(del("/v1/keys/" + answer["apiKey"]["id"].get<std::string>(), withKey), 403,
              "permission_denied");

  // Another user neither sees nor revokes them.
  auto stranger = bearer(signIn("mallory"));
  EXPECT_EQ(json::parse(get("/v1/keys", stranger)->body), json::parse(R"({"keys":[]})"));
  // The stranger gets the same 404 as for an ID that does not exist, so the answer does not reveal
  // that the key is there.
  expectError(del("/v1/keys/" + answer["apiKey"]["id"].get<std::string>(), stranger), 404,
              "not_found");
}

TEST_F(AccountsTest, InviteRedemptionActivatesTheAccount) {
  // The account has to be set up before its first sign-in, since signing in with an unknown login
  // makes an account that is already activated.
  devPost("/_dev/users", R"({"login":"newbie","activated":false,"inviteRequired":true})");
  auto newbie = bearer(signIn("newbie"));
  auto me = json::parse(get("/v1/me", newbie)->body);
  EXPECT_EQ(me["activated"], false);
  EXPECT_EQ(me["inviteRequired"], true);

  expectError(post("/v1/invites/redeem", R"({"code":"000000"})", newbie), 400, "invite_invalid");
  // This code belongs to the invite the devserver starts with. The wrong code just before did not
  // use up the account's chance to redeem.
  auto redeemed = post("/v1/invites/redeem", R"({"code":"482913"})", newbie);
  ASSERT_TRUE(redeemed);
  ASSERT_EQ(redeemed->status, 200) << redeemed->body;
  auto activation = json::parse(redeemed->body);
  EXPECT_THAT(keysOf(activation), UnorderedElementsAre("activated", "activatedAt", "admin"));
  EXPECT_EQ(activation["activated"], true);
  EXPECT_TRUE(activation["activatedAt"].is_string());
  EXPECT_EQ(activation["admin"], false);
  // Read with the same token as before, so the activation takes effect in the running session
  // without a new sign-in.
  me = json::parse(get("/v1/me", newbie)->body);
  EXPECT_EQ(me["activated"], true);
  EXPECT_EQ(me["inviteRequired"], false);
}

TEST_F(AccountsTest, AdminsManageInvites) {
  auto demo = bearer(signIn());
  // An ordinary user is refused with 403 and a caller without credentials with 401, so the two
  // cases stay distinct.
  expectError(get("/v1/admin/invites", demo), 403, "permission_denied");
  expectError(post("/v1/admin/invites", "{}", demo), 403, "permission_denied");
  expectError(get("/v1/admin/invites"), 401, "unauthenticated");

  devPost("/_dev/users", R"({"login":"root","admin":true})");
  auto root = bearer(signIn("root"));
  auto created =
      post("/v1/admin/invites", R"({"count":2,"maxUses":3,"role":"admin","note":"team"})", root);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  auto invites = json::parse(created->body)["invites"];
  // Fatal, because both invites are indexed below: the first is kept unused for the revocation and
  // the second is redeemed.
  ASSERT_EQ(invites.size(), 2u);
  const json& inv = invites[0];
  EXPECT_THAT(keysOf(inv),
              UnorderedElementsAre("id", "code", "note", "role", "maxUses", "useCount", "expiresAt",
                                   "revokedAt", "createdBy", "createdByLogin", "createdAt", "state",
                                   "redemptions"));
  EXPECT_TRUE(std::regex_match(inv["code"].get<std::string>(), std::regex("[0-9]{6}"))) << inv;
  EXPECT_NE(invites[0]["code"], invites[1]["code"]);
  EXPECT_EQ(inv["note"], "team");
  EXPECT_EQ(inv["role"], "admin");
  EXPECT_EQ(inv["maxUses"], 3);
  EXPECT_EQ(inv["useCount"], 0);
  EXPECT_EQ(inv["createdBy"], 3);  // after demo and the operator
  EXPECT_EQ(inv["createdByLogin"], "root");
  EXPECT_EQ(inv["state"], "active");
  EXPECT_TRUE(inv["expiresAt"].is_null());

  // An admin invite makes whoever redeems it an admin, and records who did.
  devPost("/_dev/users", R"({"login":"newbie","activated":false,"inviteRequired":true})");
  auto redeemed = post("/v1/invites/redeem", json{{"code", invites[1]["code"]}}.dump(),
                       bearer(signIn("newbie")));
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(json::parse(redeemed->body)["admin"], true);

  std::string id = inv["id"];
  auto revoked = post("/v1/admin/invites/" + id + "/revoke", "{}", root);
  ASSERT_TRUE(revoked);
  ASSERT_EQ(revoked->status, 200) << revoked->body;
  EXPECT_EQ(json::parse(revoked->body)["state"], "revoked");
  EXPECT_TRUE(json::parse(revoked->body)["revokedAt"].is_string());
  devPost("/_dev/users", R"({"login":"late","activated":false,"inviteRequired":true})");
  // None of the three uses was taken, so only the revocation can be the cause. The code is the
  // same as for an invite that never existed.
  expectError(
      post("/v1/invites/redeem", json{{"code", inv["code"]}}.dump(), bearer(signIn("late"))), 400,
      "invite_invalid");

  auto listed = json::parse(get("/v1/admin/invites", root)->body)["invites"];
  // Revoking keeps an invite in the list, so the count is the seeded one plus the two made here.
  // The last is the one newbie redeemed.
  ASSERT_EQ(listed.size(), 3u);  // the seeded one first
  EXPECT_EQ(listed[0]["code"], "482913");
  EXPECT_EQ(listed[2]["useCount"], 1);
  EXPECT_EQ(listed[2]["redemptions"][0]["login"], "newbie");

  // Deleting, unlike revoking, removes the invite: the list drops from three to two, and both
  // calls that name its ID then get 404.
  auto gone = del("/v1/admin/invites/" + id, root);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 204);
  expectError(del("/v1/admin/invites/" + id, root), 404, "not_found");
  expectError(post("/v1/admin/invites/" + id + "/revoke", "{}", root), 404, "not_found");
  EXPECT_EQ(json::parse(get("/v1/admin/invites", root)->body)["invites"].size(), 2u);

  // Each body has one fault: a count over the limit, an unknown role, an expiry in the past, and
  // an expiry that is no timestamp.
  for (const char* body : {R"({"count":101})", R"({"role":"owner"})",
                           R"({"expiresAt":"2001-01-01T00:00:00Z"})", R"({"expiresAt":"soon"})"}) {
    SCOPED_TRACE(body);
    expectError(post("/v1/admin/invites", body, root), 400, "bad_request");
  }
}

// The real program is run here, since its exit status and error output are what is checked, and a
// server inside the test's process has neither of its own.
TEST(DevserverAccountOptions, BadValuesExitTwoWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Both ways of writing an option are covered, with a space and with "=". "-1s" has to be read as
  // the value of its option although it begins with a dash.
  const Case cases[] = {
      {{"--access-ttl", "0s"}, "invalid --access-ttl \"0s\": want at least 1ms"},
      {{"--refresh-ttl=soon"}, "invalid --refresh-ttl: time: invalid duration \"soon\""},
      {{"--refresh-delay", "-1s"}, "invalid --refresh-delay \"-1s\": want at least 0s"},
      {{"--device-interval", "0"}, "invalid --device-interval \"0\": want 1 to 3600"},
      {{"--device-approve-after", "x"}, "invalid --device-approve-after \"x\": want 0 to 1000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {kDevserverBin};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = runCommand({.argv = argv, .env = {}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 2);
    // The whole error output is compared, so nothing else may be printed before the program gives
    // up.
    EXPECT_EQ(r->err, "skelvane-devserver: " + c.message +
                          "\nRun 'skelvane-devserver --help' for usage.\n");
  }
}

}  // namespace
}  // namespace sv::e2e
