/*
 * Runs the keys commands against a FakeServer and compares the exit status, both output streams
 * and the requests that arrived. The fixture signs t in by writing a credentials file for srv, and
 * sets the time zone so that local dates are predictable. A test sets the reply first, runs the
 * command, then reads srv.seen() for the method, target and body. Tests that run several commands
 * build a new TestApp for each, on the same config directory. An empty srv.seen() shows that a
 * command was settled without asking the service.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include "cmd/skelvane/frame/help.h"
#include "tests/api/fake_server.h"
#include "tests/cmd/test_app.h"
#include "tests/e2e/temp_dir.h"

namespace skelvane {
namespace {

using testing::FakeServer;
using testing::TestApp;

// Several times fall on another day in the fixture's zone. k1 was created at 20:00 UTC on 1 June,
// which is 01:30 on 2 June there, and k3 moves from 30 April to 1 May in the same way. The last
// use of k2, 22:45 UTC on 8 June, becomes 04:15 on the 9th.
const char* kKeys =
    R"({"keys":[)"
    R"({"id":"k1","name":"ci","prefix":"ab12","scopes":["machines:read","images:read"],)"
    R"("createdAt":"2026-06-01T20:00:00Z","lastUsedAt":null,)"
    R"("expiresAt":"2026-07-01T08:00:00.5+02:00"},)"
    // Expires exactly at the test clock's now, so it counts as expired.
    R"({"id":"k2","name":"deploy bot","prefix":"zz9","scopes":["machines:write"],)"
    R"("createdAt":"2026-05-01T00:00:00Z","lastUsedAt":"2026-06-08T22:45:00Z",)"
    R"("expiresAt":"2026-06-09T10:13:20Z"},)"
    R"({"id":"k3","name":"x","prefix":"","scopes":[],"createdAt":"2026-04-30T20:00:00Z",)"
    R"("lastUsedAt":null,"expiresAt":null}]})";

// The key ends in characters that JSON output escapes and plain output must not, so the two create
// tests expect different text for the same secret.
const char* kCreated =
    R"({"apiKey":{"id":"k1","name":"ci","prefix":"ab12","scopes":["machines:read","images:read"],)"
    R"("createdAt":"2026-06-09T10:13:20Z","lastUsedAt":null,)"
    R"("expiresAt":"2026-07-01T08:00:00.5+02:00"},"key":"svk_ab12secret<&>"})";

const char* kRefusal =
    "API keys cannot manage keys: unset SKELVANE_API_KEY and sign in with `skelvane login`";

// A signed-in app against the fake server, with local times shown 5:30 east of UTC.
struct KeysTest : ::testing::Test {
  // Members are destroyed in reverse order, so the app goes before the directory and the server it
  // works with.
  FakeServer srv;
  sv::e2e::TempDir dir;
  TestApp t;
  // Empty when TZ was not set at all, which tells the destructor to unset it rather than leave an
  // empty value behind.
  std::optional<std::string> oldTZ;

  KeysTest() {
    t.a.configDir = dir.path();
    // This file is the only place where t is given the address of srv, so it must exist before a
    // command runs. The stream is a temporary, closed at the end of the statement, so the text is
    // on disk by then. The tokens run out in 2030, well after the test clock's now in 2026.
    std::ofstream(dir.file("credentials.json"))
        << R"({"server":")" << srv.url()
        << R"(","accessToken":"a1","accessExpiresAt":"2030-01-01T00:00:00Z",)"
        << R"("refreshToken":"r1","refreshExpiresAt":"2030-01-01T00:00:00Z"})";
    if (const char* tz = getenv("TZ")) oldTZ = tz;
    // POSIX counts the offset westwards, as the time to add to local time to reach UTC, so -5:30
    // means 5:30 east. The name stands in angle brackets because it contains a sign and digits.
    setenv("TZ", "<+0530>-5:30", 1);
  }
  // The environment belongs to the whole process, so without this, later tests in the same program
  // would run in the changed zone.
  ~KeysTest() override {
    if (oldTZ) {
      setenv("TZ", oldTZ->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

  // Expects status 2, nothing on stdout, and the message followed by the global usage. It uses its
  // own app, so several checks can follow each other in one test, but shares the sign-in, so a
  // request sent by mistake would reach srv.
  void expectUsage(const std::vector<std::string>& args, const std::string& msg) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TestApp u;
    u.a.configDir = dir.path();
    EXPECT_EQ(u.run(args), 2);
    EXPECT_EQ(u.out.str(), "");
    EXPECT_EQ(u.err.str(), "skelvane: " + msg + "\n" + globalUsage());
  }
};

TEST_F(KeysTest, ListTable) {
  srv.reply(200, kKeys);
  EXPECT_EQ(t.run({"keys", "ls"}), 0);
  // Each column is as wide as its widest cell plus two blanks, and the ellipsis counts as one
  // character although UTF-8 stores it in three bytes. An empty prefix still shows as "svk_…", and
  // an empty scope list as blanks.
  EXPECT_EQ(t.out.str(),
            "ID  NAME        PREFIX     SCOPES                     CREATED     LAST USED         "
            "EXPIRES\n"
            "k1  ci          svk_ab12…  machines:read,images:read  2026-06-02  never             "
            "2026-07-01\n"
            "k2  deploy bot  svk_zz9…   machines:write             2026-05-01  2026-06-09 04:15  "
            "2026-06-09 (expired)\n"
            "k3  x           svk_…                                 2026-05-01  never             "
            "never\n");
  EXPECT_EQ(t.err.str(), "");
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/keys");
  // A signed-in user is identified by the bearer token from the credentials file alone; the API
  // key header must not be sent with it.
  EXPECT_EQ(seen[0].headers.count("X-API-Key"), 0u);
  auto auth = seen[0].headers.find("Authorization");
  ASSERT_NE(auth, seen[0].headers.end());
  EXPECT_EQ(auth->second, "Bearer a1");
}

TEST_F(KeysTest, ListJSONKeepsTimesAsSent) {
  srv.reply(200,
            R"({"keys":[{"id":"k1","name":"ci","prefix":"ab12","scopes":["machines:read"],)"
            R"("createdAt":"2026-06-01T20:00:00Z","lastUsedAt":null,)"
            R"("expiresAt":"2026-07-01T08:00:00.5+02:00","extra":true},)"
            R"({"id":"k3","name":"x","prefix":"","scopes":[],"createdAt":"2026-04-30T20:00:00Z",)"
            R"("lastUsedAt":"2026-06-08T22:45:00Z","expiresAt":null}]})");
  EXPECT_EQ(t.run({"key", "list", "--json"}), 0);
  // The offset and the half second stay as sent, where the table would convert them to local time.
  // Null stays null and an empty list stays a list, but "extra", a field the command doesn't know,
  // is dropped.
  EXPECT_EQ(t.out.str(),
            "[\n"
            "  {\n"
            "    \"id\": \"k1\",\n"
            "    \"name\": \"ci\",\n"
            "    \"prefix\": \"ab12\",\n"
            "    \"scopes\": [\n"
            "      \"machines:read\"\n"
            "    ],\n"
            "    \"createdAt\": \"2026-06-01T20:00:00Z\",\n"
            "    \"lastUsedAt\": null,\n"
            "    \"expiresAt\": \"2026-07-01T08:00:00.5+02:00\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"k3\",\n"
            "    \"name\": \"x\",\n"
            "    \"prefix\": \"\",\n"
            "    \"scopes\": [],\n"
            "    \"createdAt\": \"2026-04-30T20:00:00Z\",\n"
            "    \"lastUsedAt\": \"2026-06-08T22:45:00Z\",\n"
            "    \"expiresAt\": null\n"
            "  }\n"
            "]\n");
}

TEST_F(KeysTest, ListWithoutKeysPrintsEmptyArray) {
  srv.reply(200, R"({"keys":[]})");
  EXPECT_EQ(t.run({"keys", "ls", "--json"}), 0);
  EXPECT_EQ(t.out.str(), "[]\n");
}

TEST_F(KeysTest, CreateScopesAndExpiry) {
  struct Case {
    std::vector<std::string> args;
    std::string body;
  };
  // Repeated --scope flags and comma lists add up in the order given, with blanks trimmed. A lone
  // comma yields no scope, so it gets the same four defaults as leaving the flag out. The body has
  // no expiresInDays unless the flag is given.
  const Case cases[] = {
      {{"keys", "create", "--name", "ci"},
       R"({"name":"ci","scopes":["machines:read","machines:write","machines:delete",)"
       R"("images:read"]})"},
      {{"keys", "new", "--scope", "machines:read,images:read", "--name=ci", "--scope",
        " machines:write ", "--expires-in-days", "30"},
       R"({"name":"ci","scopes":["machines:read","images:read","machines:write"],)"
       R"("expiresInDays":30})"},
      {{"keys", "create", "--name", "ci", "--scope", ","},
       R"({"name":"ci","scopes":["machines:read","machines:write","machines:delete",)"
       R"("images:read"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A server for each case keeps seen() down to that case's single request.
    FakeServer s;
    s.reply(201, kCreated);
    TestApp u;
    u.a.configDir = dir.path();
    u.a.serverFlag = s.url();
    // Opening the file truncates it, replacing the fixture's sign-in for srv with one for this
    // case's server, so that it agrees with serverFlag.
    std::ofstream(dir.file("credentials.json"))
        << R"({"server":")" << s.url()
        << R"(","accessToken":"a1","accessExpiresAt":"2030-01-01T00:00:00Z"})";
    EXPECT_EQ(u.run(c.args), 0) << u.err.str();
    auto seen = s.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/keys");
    EXPECT_EQ(seen[0].body, c.body);
  }
}

TEST_F(KeysTest, CreatePrintsOnlyTheSecretToStdout) {
  srv.reply(201, kCreated);
  EXPECT_EQ(t.run({"keys", "create", "--name", "ci"}), 0);
  EXPECT_EQ(t.out.str(), "svk_ab12secret<&>\n");
  // The expiry, 08:00 at two hours east, is 06:00 UTC and so 11:30 in the fixture's zone. The
  // examples show a literal <key>, which keeps the secret itself off stderr.
  EXPECT_EQ(t.err.str(),
            "API key k1 (ci): machines:read images:read, expires 2026-07-01 11:30.\n"
            "The key is shown only now; store it as a secret. Use it with:\n"
            "  SKELVANE_API_KEY=<key> skelvane ls\n"
            "  curl -H 'X-API-Key: <key>' " +
                srv.url() + "/v1/machines\n");
}

TEST_F(KeysTest, CreateWithoutExpiry) {
  srv.reply(201, R"({"apiKey":{"id":"k2","name":"bot","prefix":"p","scopes":["images:read"],)"
                 R"("createdAt":"2026-06-09T10:13:20Z","lastUsedAt":null,"expiresAt":null},)"
                 R"("key":"svk_p"})");
  EXPECT_EQ(t.run({"keys", "create", "--name", "bot"}), 0);
  EXPECT_EQ(t.out.str(), "svk_p\n");
  const std::string err = t.err.str();
  // Only the first line depends on the expiry, so the comparison stops at the first line feed.
  EXPECT_EQ(err.substr(0, err.find('\n')), "API key k2 (bot): images:read, never expires.");
}

TEST_F(KeysTest, CreateJSONIsTheWholeAnswer) {
  srv.reply(201, kCreated);
  EXPECT_EQ(t.run({"keys", "create", "--name", "ci", "--json"}), 0);
  // The escapes stand for the same three characters, so a JSON reader gets the key unchanged. The
  // note on how to use the key is left out in this mode.
  EXPECT_EQ(t.out.str(),
            "{\n"
            "  \"apiKey\": {\n"
            "    \"id\": \"k1\",\n"
            "    \"name\": \"ci\",\n"
            "    \"prefix\": \"ab12\",\n"
            "    \"scopes\": [\n"
            "      \"machines:read\",\n"
            "      \"images:read\"\n"
            "    ],\n"
            "    \"createdAt\": \"2026-06-09T10:13:20Z\",\n"
            "    \"lastUsedAt\": null,\n"
            "    \"expiresAt\": \"2026-07-01T08:00:00.5+02:00\"\n"
            "  },\n"
            "  \"key\": \"svk_ab12secret\\u003c\\u0026\\u003e\"\n"
            "}\n");
  EXPECT_EQ(t.err.str(), "");
}

TEST_F(KeysTest, CreateHelpListsItsFlags) {
  EXPECT_EQ(t.run({"keys", "create", "-h"}), 0);
  // Help asked for by flag goes to stderr but counts as success, and it is answered without a
  // request.
  EXPECT_EQ(t.err.str(),
            "Usage of keys create:\n"
            "  -ca-cert string\n"
            "    \textra CA certificate file (PEM)\n"
            "  -expires-in-days int\n"
            "    \texpiry in days, 1-365 (default: never expires)\n"
            "  -insecure-skip-verify\n"
            "    \tskip TLS verification (development only)\n"
            "  -json\n"
            "    \tprint JSON\n"
            "  -name string\n"
            "    \twhat the key is for (shown in the list)\n"
            "  -scope value\n"
            "    \tscope to grant (repeatable or comma separated)\n"
            "  -server string\n"
            "    \tAPI server URL\n");
  EXPECT_TRUE(srv.seen().empty());
}

TEST_F(KeysTest, RevokeEscapesTheID) {
  srv.reply(204, "");
  EXPECT_EQ(t.run({"keys", "revoke", "team/ci"}), 0);
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(),
            "API key team/ci revoked; its API requests and the SSH certificates it issued stop "
            "working.\n");
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "DELETE");
  // The slash has to be escaped to keep the ID in one path segment; sent raw, it would name a
  // different path. The message to the user shows the ID as typed.
  EXPECT_EQ(seen[0].target, "/v1/keys/team%2Fci");
}

TEST_F(KeysTest, RevokeHonoursServerFlagAfterTheID) {
  srv.reply(204, "");
  // The environment names another server, so a request reaching srv shows that the flag wins, even
  // placed after the ID.
  t.env["SKELVANE_SERVER"] = "http://127.0.0.1:1";
  EXPECT_EQ(t.run({"keys", "rm", "k1", "--server", srv.url()}), 0) << t.err.str();
  ASSERT_EQ(srv.seen().size(), 1u);
  EXPECT_EQ(srv.seen()[0].target, "/v1/keys/k1");
}

TEST_F(KeysTest, ServiceRefusalReachesTheUser) {
  srv.reply(404, R"({"error":{"code":"not_found","message":"no such key","requestId":"r7"}})");
  EXPECT_EQ(t.run({"keys", "rm", "k9"}), 1);
  // A refusal by the service gives status 1 and no usage text, unlike wrong use. No hint line
  // follows, since hintFor has none for not_found.
  EXPECT_EQ(t.err.str(), "skelvane: error not_found: no such key [request r7]\n");
}

TEST_F(KeysTest, UsageErrors) {
  expectUsage({"keys"}, "keys: missing subcommand (create, ls, rm)");
  expectUsage({"keys", "bogus"}, "keys: unknown subcommand \"bogus\"");
  expectUsage({"keys", "rm"}, "keys rm: missing key ID");
  expectUsage({"keys", "rm", "a", "b", "c"}, "keys rm: unexpected arguments: b c");
  expectUsage({"keys", "create"}, "keys create: --name is required");
  expectUsage({"keys", "create", "--name", "ci", "extra"},
              "keys create takes no arguments (got extra)");
  expectUsage({"keys", "ls", "x", "y"}, "keys ls takes no arguments (got x y)");
  EXPECT_TRUE(srv.seen().empty());
}

TEST_F(KeysTest, APIKeyCannotManageKeys) {
  // The unknown subcommand gets the refusal too, so the key is checked before the subcommand is
  // looked up. A missing subcommand is noticed earlier still, as the last run below shows.
  const std::vector<std::string> commands[] = {
      {"keys", "ls"}, {"keys", "create", "--name", "ci"}, {"key", "rm", "k1"}, {"keys", "bogus"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TestApp u;
    u.a.configDir = dir.path();
    // The config directory holds a valid sign-in, yet the key in the environment is what counts.
    u.env["SKELVANE_API_KEY"] = "svk_ab12secret";
    EXPECT_EQ(u.run(args), 1);
    EXPECT_EQ(u.out.str(), "");
    EXPECT_EQ(u.err.str(), std::string("skelvane: ") + kRefusal + "\n");
  }
  // Without a subcommand it is still wrong use, key or not.
  TestApp u;
  u.env["SKELVANE_API_KEY"] = "svk_ab12secret";
  EXPECT_EQ(u.run({"keys"}), 2);
  EXPECT_TRUE(srv.seen().empty());
}

}  // namespace
}  // namespace skelvane
