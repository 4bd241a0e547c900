/*
 * Checks the client's calls for API keys and invites, and the clean-up of invite codes typed by
 * people. Each call test scripts one reply on the fake server, makes the call through the
 * fixture's client, then compares the recorded request and the decoded result. The request check
 * is shared, so the fixed bearer token and the absence of an idempotency key are verified along
 * with method, target and body. The clean-up test needs no server and runs a table of inputs.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/http_client.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/invites.h"
#include "tests/api/fake_server.h"

namespace skelvaneapi {
namespace {

using skelvane::testing::FakeServer;

// The times cover plain UTC, null, and a half second with an offset: 08:00:00.5+02:00 is
// 06:00:00.5 UTC.
const char* kKey =
    R"({"id":"k1","name":"ci","prefix":"ab12","scopes":["machines:read","images:read"],)"
    R"("createdAt":"2026-06-01T08:00:00Z","lastUsedAt":null,)"
    R"("expiresAt":"2026-07-01T08:00:00.5+02:00"})";

// createdBy is 2^53 + 1, the smallest positive whole number a double cannot hold, so an ID read
// through floating point would come out as 9007199254740992.
const char* kInvite =
    R"({"id":"i1","code":"482913","note":"team","role":"user","maxUses":3,"useCount":1,)"
    R"("expiresAt":null,"revokedAt":"2026-06-02T00:00:00Z","createdBy":9007199254740993,)"
    R"("createdByLogin":"root","createdAt":"2026-06-01T00:00:00Z","personal":true,)"
    R"("state":"revoked","redemptions":[{"userId":7,"login":"ann",)"
    R"("redeemedAt":"2026-06-01T12:00:00Z"}]})";

struct AccountCallsTest : ::testing::Test {
  // The order of the members matters, as they are built from top to bottom and destroyed in
  // reverse. The client takes the server's address and a plain pointer to the HTTP client, which
  // the fixture owns, so both must exist before it and outlast it.
  FakeServer srv;
  std::unique_ptr<sv::HttpClient> http = sv::HttpClient::create({}).value();
  Client c = NewClient(srv.url(), http.get(), std::make_shared<StaticToken>("tok"));
  sv::Context ctx;

  // The one request the call made.
  FakeServer::Seen only() {
    // A wrong count is reported without ending the test. With no request at all, an empty record
    // is returned, so the caller's checks fail instead of indexing an empty list.
    auto seen = srv.seen();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? FakeServer::Seen{} : seen[0];
  }
};

void expectSent(const FakeServer::Seen& s, const std::string& method, const std::string& target,
                const std::string& body) {
  EXPECT_EQ(s.method, method);
  EXPECT_EQ(s.target, target);
  EXPECT_EQ(s.body, body);
  // A content type is expected exactly when there is a body; an empty JSON object counts as a
  // body.
  EXPECT_EQ(s.headers.count("Content-Type"), body.empty() ? 0u : 1u);
  auto auth = s.headers.find("Authorization");
  // A failed ASSERT leaves only this helper, not the calling test, but it keeps the next line from
  // reading past the end of the headers.
  ASSERT_NE(auth, s.headers.end());
  EXPECT_EQ(auth->second, "Bearer tok");
  EXPECT_EQ(s.headers.count("Idempotency-Key"), 0u);
}

TEST_F(AccountCallsTest, CreateAPIKeyBodies) {
  struct Case {
    std::optional<std::vector<std::string>> scopes;
    int64_t days;
    std::string body;
  };
  // Absent scopes and an empty list are different requests: the first is sent as null, the second
  // as []. Zero days leaves expiresInDays out altogether.
  const Case cases[] = {
      {std::vector<std::string>{"machines:read", "images:write"}, 30,
       R"({"name":"ci","scopes":["machines:read","images:write"],"expiresInDays":30})"},
      {std::nullopt, 0, R"({"name":"ci","scopes":null})"},
      {std::vector<std::string>{}, 0, R"({"name":"ci","scopes":[]})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    srv.reply(201, std::string(R"({"apiKey":)") + kKey + R"(,"key":"svk_ab12secret"})");
    auto r = c.CreateAPIKey(ctx, "ci", tc.scopes, tc.days);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Key, "svk_ab12secret");
    EXPECT_EQ(r->APIKey.ID, "k1");
    // The server's record grows with each pass of the loop, so the request to check is the last
    // one, not the only one.
    expectSent(srv.seen().back(), "POST", "/v1/keys", tc.body);
  }
}

TEST_F(AccountCallsTest, ListAPIKeysDecodesRecords) {
  // The second key carries an unknown field, extra, which must be ignored, and swaps which of the
  // two nullable times is null.
  srv.reply(200, std::string(R"({"keys":[)") + kKey +
                     R"(,{"id":"k2","name":"","prefix":"","scopes":[],)"
                     R"("createdAt":"2026-06-01T08:00:00Z","lastUsedAt":"2026-06-03T09:30:00Z",)"
                     R"("expiresAt":null,"extra":1}]})");
  auto r = c.ListAPIKeys(ctx);
  ASSERT_TRUE(r.ok()) << r.error().message();
  expectSent(only(), "GET", "/v1/keys", "");
  ASSERT_EQ(r->size(), 2u);
  const APIKey& k = (*r)[0];
  EXPECT_EQ(k.Name, "ci");
  EXPECT_EQ(k.Prefix, "ab12");
  EXPECT_EQ(k.Scopes, (std::vector<std::string>{"machines:read", "images:read"}));
  EXPECT_EQ(k.CreatedAt, sv::Time::unix(1780300800, 0));
  EXPECT_FALSE(k.LastUsedAt);
  ASSERT_TRUE(k.ExpiresAt);
  // The instant and the offset are checked apart: 1782885600 is 06:00:00 UTC on 1 July, the half
  // second is 500000000 nanoseconds, and the +02:00 stays available as 7200 seconds.
  EXPECT_EQ(*k.ExpiresAt, sv::Time::unix(1782885600, 500000000));
  EXPECT_EQ(k.ExpiresAt->offset, 7200);
  EXPECT_EQ((*r)[1].LastUsedAt, sv::Time::unix(1780479000, 0));
  EXPECT_FALSE((*r)[1].ExpiresAt);
}

TEST_F(AccountCallsTest, ListAPIKeysWithoutKeysIsEmpty) {
  srv.reply(200, R"({"keys":null})");
  auto r = c.ListAPIKeys(ctx);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->empty());
}

TEST_F(AccountCallsTest, RevokeAPIKeyEscapesTheID) {
  srv.reply(204, "");
  // The call returns a bare error, so false means success. The slash and the space in the ID must
  // be escaped, or the slash would start another path segment.
  EXPECT_FALSE(c.RevokeAPIKey(ctx, "team/ci key"));
  expectSent(only(), "DELETE", "/v1/keys/team%2Fci%20key", "");
}

TEST_F(AccountCallsTest, RevokeAPIKeyRefusalIsAnAPIError) {
  srv.reply(404, R"({"error":{"code":"not_found","message":"no such key"}})");
  sv::Error e = c.RevokeAPIKey(ctx, "k9");
  ASSERT_TRUE(e.is<APIError>());
  EXPECT_EQ(e.message(), "not_found: no such key");
}

TEST_F(AccountCallsTest, RedeemInvite) {
  srv.reply(200, R"({"activated":true,"activatedAt":"2026-06-09T10:00:00Z","admin":false})");
  auto r = c.RedeemInvite(ctx, "482913");
  ASSERT_TRUE(r.ok()) << r.error().message();
  expectSent(only(), "POST", "/v1/invites/redeem", R"({"code":"482913"})");
  EXPECT_TRUE(r->Activated);
  EXPECT_EQ(r->ActivatedAt, sv::Time::unix(1780999200, 0));
  EXPECT_FALSE(r->Admin);
}

TEST_F(AccountCallsTest, ListInvitesDecodesRecords) {
  srv.reply(200, std::string(R"({"invites":[)") + kInvite + "]}");
  auto r = c.ListInvites(ctx);
  ASSERT_TRUE(r.ok()) << r.error().message();
  expectSent(only(), "GET", "/v1/admin/invites", "");
  ASSERT_EQ(r->size(), 1u);
  const Invite& i = (*r)[0];
  EXPECT_EQ(i.Code, "482913");
  EXPECT_EQ(i.MaxUses, 3);
  EXPECT_EQ(i.UseCount, 1);
  EXPECT_FALSE(i.ExpiresAt);
  EXPECT_EQ(i.RevokedAt, sv::Time::unix(1780358400, 0));
  EXPECT_EQ(i.CreatedBy, 9007199254740993);
  EXPECT_EQ(i.CreatedByLogin, "root");
  EXPECT_TRUE(i.Personal);
  EXPECT_EQ(i.State, "revoked");
  ASSERT_EQ(i.Redemptions.size(), 1u);
  EXPECT_EQ(i.Redemptions[0].UserID, 7);
  EXPECT_EQ(i.Redemptions[0].Login, "ann");
  EXPECT_EQ(i.Redemptions[0].RedeemedAt, sv::Time::unix(1780315200, 0));
}

TEST_F(AccountCallsTest, CreateInvitesLeavesOutWhatIsNotGiven) {
  struct Case {
    int64_t count, uses;
    std::string role;
    std::optional<sv::Time> expires;
    std::string note, body;
  };
  // The second row gives zeros, empty strings and no time, and each of them is left out, so the
  // body is {} and not a set of zero values.
  const Case cases[] = {
      {3, 2, "admin", sv::Time::unix(1782864000, 0), "team",
       R"({"count":3,"maxUses":2,"role":"admin","expiresAt":"2026-07-01T00:00:00Z","note":"team"})"},
      {0, 0, "", std::nullopt, "", "{}"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    srv.reply(201, std::string(R"({"invites":[)") + kInvite + "," + kInvite + "]}");
    auto r = c.CreateInvites(ctx, tc.count, tc.uses, tc.role, tc.expires, tc.note);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The reply repeats one invite, and both copies must be returned: the list is not reduced by
    // ID.
    EXPECT_EQ(r->size(), 2u);
    expectSent(srv.seen().back(), "POST", "/v1/admin/invites", tc.body);
  }
}

TEST_F(AccountCallsTest, RevokeInviteSendsAnEmptyObject) {
  srv.reply(200, kInvite);
  auto r = c.RevokeInvite(ctx, "i/1");
  ASSERT_TRUE(r.ok()) << r.error().message();
  expectSent(only(), "POST", "/v1/admin/invites/i%2F1/revoke", "{}");
  // The ID comes from the record in the answer, i1, not from the argument i/1.
  EXPECT_EQ(r->ID, "i1");
}

TEST_F(AccountCallsTest, DeleteInvite) {
  srv.reply(204, "");
  EXPECT_FALSE(c.DeleteInvite(ctx, "i/1"));
  expectSent(only(), "DELETE", "/v1/admin/invites/i%2F1", "");
}

TEST(NormalizeInviteCode, Cases) {
  const std::string longDigits(300, '7');
  // After trimming, 298 letters remain and the first 64 are kept. Cutting to 64 before trimming
  // would leave only 62.
  const std::string longWord = "  " + std::string(298, 'Q');
  // 254 spaces then two digits: the digits are inside the first 256 bytes, one more is not.
  const std::string lateDigits = std::string(254, ' ') + "123";
  // Two rules apply. When only digits remain without blanks and hyphens, these are dropped
  // throughout, the no-break space included. Otherwise just the ends are trimmed and letters
  // lowered, so inner blanks and hyphens stay. Hyphens with no digit fall under the second rule,
  // which is why "---" is kept.
  const struct {
    std::string in, want;
  } cases[] = {
      {" 482-913 ", "482913"},
      {"48 29 13", "482913"},
      {"4\t8\u00a02-9\n13", "482913"},
      {"ABC-def", "abc-def"},
      {"  Ab C-1 ", "ab c-1"},
      {"12a4", "12a4"},
      {"---", "---"},
      {"- -", "- -"},
      {"", ""},
      {" \t\n ", ""},
      {longDigits, std::string(64, '7')},
      {longWord, std::string(64, 'q')},
      {lateDigits, "12"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(NormalizeInviteCode(tc.in), tc.want);
  }
}

}  // namespace
}  // namespace skelvaneapi
