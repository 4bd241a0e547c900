#include "cmd/skelvane/core/creds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "cmd/skelvane/frame/build_settings.h"
#include "cmd/skelvane/frame/version.h"
#include "cmd/skelvane/main.h"
#include "tests/api/fake_server.h"
#include "tests/cmd/test_app.h"
#include "tests/e2e/temp_dir.h"
#include "tests/read_file.h"

namespace skelvane {
namespace {

using sv::testutil::readFile;
using testing::FakeServer;
using testing::TestApp;

// 2026-06-09T10:13:20Z, the test clock.
const sv::Time kCredsNow = sv::Time::unix(1781000000, 0);

void writeAllCreds(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A credentials file whose access token expires `accessIn` seconds after the test clock.
std::string credsJSON(const std::string& server, const std::string& access, int accessIn,
                      const std::string& refresh = "r1") {
  sv::Time exp = sv::Time::unix(kCredsNow.sec + accessIn, 0);
  return "{\n  \"server\": \"" + server + "\",\n  \"accessToken\": \"" + access +
         "\",\n  \"accessExpiresAt\": \"" + sv::formatRFC3339Nano(exp) +
         "\",\n  \"refreshToken\": \"" + refresh +
         "\",\n  \"refreshExpiresAt\": \"2030-01-01T00:00:00Z\"\n}\n";
}

const char* kRotated = R"({"accessToken":"a2","accessExpiresAt":"2026-06-09T12:13:20.5+01:00",)"
                       R"("refreshToken":"r2","refreshExpiresAt":"2026-07-09T10:13:20Z"})";

struct TokenSourceTest : ::testing::Test {
  FakeServer srv;
  sv::e2e::TempDir dir;
  std::unique_ptr<sv::HttpClient> http = sv::HttpClient::create({}).value();
  sv::Context ctx;

  tokenSource source(const std::string& server) {
    return tokenSource(
        credStore(dir.path()), server, skelvaneapi::NewClient(server, http.get(), nullptr),
        [] { return kCredsNow; }, nullptr);
  }
  std::string file() const { return dir.file("credentials.json"); }
  size_t refreshes() {
    size_t n = 0;
    for (const auto& s : srv.seen()) n += s.target == "/v1/auth/refresh";
    return n;
  }
};

TEST_F(TokenSourceTest, RefreshesWithinTheMarginAndKeepsTheServer) {
  srv.reply(200, kRotated);
  writeAllCreds(file(), credsJSON(srv.url(), "a1", 20));
  auto ts = source(srv.url());
  auto tok = ts.Token(ctx);
  ASSERT_TRUE(tok.ok()) << tok.error().message();
  EXPECT_EQ(*tok, "a2");
  ASSERT_EQ(refreshes(), 1u);
  EXPECT_EQ(srv.seen()[0].body, R"({"refreshToken":"r1"})");
  EXPECT_EQ(srv.seen()[0].headers.count("Authorization"), 0u);
  EXPECT_EQ(readFile(file()), "{\n  \"server\": \"" + srv.url() +
                                  "\",\n  \"accessToken\": \"a2\",\n"
                                  "  \"accessExpiresAt\": \"2026-06-09T12:13:20.5+01:00\",\n"
                                  "  \"refreshToken\": \"r2\",\n"
                                  "  \"refreshExpiresAt\": \"2026-07-09T10:13:20Z\"\n}\n");
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TokenSourceTest, UsesTokensThatAreNotAboutToExpire) {
  for (const std::string& text :
       {credsJSON(srv.url(), "a1", 40),
        "{\"server\":\"" + srv.url() + "\",\"accessToken\":\"a1\",\"refreshToken\":\"r1\"}"}) {
    writeAllCreds(file(), text);
    auto ts = source(srv.url());
    EXPECT_EQ(*ts.Token(ctx), "a1");
  }
  EXPECT_EQ(refreshes(), 0u);
}

TEST_F(TokenSourceTest, ServerComparedNormalized) {
  writeAllCreds(file(), credsJSON(" " + srv.url() + "// ", "a1", 3600));
  auto ts = source(srv.url());
  EXPECT_EQ(*ts.Token(ctx), "a1");
}

TEST_F(TokenSourceTest, Failures) {
  struct Case {
    std::string file;  // empty: no file
    int status;        // 0: refused before asking the service
    std::string body;
    std::string message;
  };
  const std::string me = "http://127.0.0.1:9";
  const Case cases[] = {
      {"", 0, "", "not logged in; run `skelvane login`"},
      {credsJSON(me, "", 3600), 0, "", "not logged in; run `skelvane login`"},
      {credsJSON("https://other.test", "a1", 3600), 0, "",
       "logged in to https://other.test, not " + me + "; run `skelvane login --server " + me + "`"},
      {credsJSON(me, "a1", 10, ""), 0, "", "session expired; run `skelvane login`"},
      {"{\"server\":\"" + me + "\",\"accessToken\":\"a1\",\"accessExpiresAt\":\"" +
           sv::formatRFC3339(kCredsNow) +
           "\",\"refreshToken\":\"r1\",\"refreshExpiresAt\":\"2026-06-09T10:00:00Z\"}",
       0, "", "session expired; run `skelvane login`"},
      {credsJSON(me, "a1", 10), 401,
       R"({"error":{"code":"unauthenticated","message":"refresh token is invalid"}})",
       "session expired (unauthenticated); run `skelvane login`"},
      {credsJSON(me, "a1", 10), 400, R"({"error":{"code":"invalid_grant"}})",
       "session expired (invalid_grant); run `skelvane login`"},
      {credsJSON(me, "a1", 10), 503, "", "refresh access token: internal: Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.status) srv.reply(c.status, c.body);
    std::string text = c.file;
    // The fake's address stands in for the placeholder server of the cases.
    for (size_t p; (p = text.find(me)) != std::string::npos;) text.replace(p, me.size(), srv.url());
    std::string want = c.message;
    for (size_t p; (p = want.find(me)) != std::string::npos;) want.replace(p, me.size(), srv.url());
    unlink(file().c_str());
    if (!text.empty()) writeAllCreds(file(), text);
    auto ts = source(srv.url());
    auto tok = ts.Token(ctx);
    ASSERT_FALSE(tok.ok());
    EXPECT_EQ(tok.error().message(), want);
    EXPECT_EQ(readFile(file()), text) << "the file must stay as it was";
  }
}

TEST_F(TokenSourceTest, BrokenFileNamesItsPath) {
  writeAllCreds(file(), "{not json");
  auto ts = source(srv.url());
  auto tok = ts.Token(ctx);
  ASSERT_FALSE(tok.ok());
  EXPECT_TRUE(tok.error().message().starts_with(file() + ": ")) << tok.error().message();
}

TEST_F(TokenSourceTest, ForceRefreshUsesAnotherProcesssRotation) {
  srv.reply(200, kRotated);
  writeAllCreds(file(), credsJSON(srv.url(), "a1", 3600));
  auto ts = source(srv.url());
  EXPECT_EQ(*ts.Token(ctx), "a1");
  // Another process rotated the pair in the meantime: its token is used, no second refresh.
  writeAllCreds(file(), credsJSON(srv.url(), "a9", 3600, "r9"));
  EXPECT_EQ(*ts.forceRefresh(ctx), "a9");
  EXPECT_EQ(refreshes(), 0u);
  // The service refused a9 itself: now a refresh happens.
  EXPECT_EQ(*ts.forceRefresh(ctx), "a2");
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(srv.seen()[0].body, R"({"refreshToken":"r9"})");
}

TEST(CredStore, MissingFileAndDelete) {
  sv::e2e::TempDir dir;
  credStore store(dir.path() + "/state");
  auto none = store.Load();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(store.Delete());
  Credentials c;
  c.Server = "https://s.test";
  c.AccessToken = "a";
  ASSERT_FALSE(store.Save(c));
  EXPECT_EQ(readFile(store.path()),
            "{\n  \"server\": \"https://s.test\",\n  \"accessToken\": \"a\",\n"
            "  \"accessExpiresAt\": \"0001-01-01T00:00:00Z\",\n  \"refreshToken\": \"\",\n"
            "  \"refreshExpiresAt\": \"0001-01-01T00:00:00Z\"\n}\n");
  EXPECT_FALSE(store.Delete());
  EXPECT_FALSE(store.Load()->has_value());
}

TEST(CredStore, AFileOpenToOthersIsMadePrivateBeforeUse) {
  sv::e2e::TempDir dir;
  credStore store(dir.path());
  Credentials c;
  c.Server = "https://s.test";
  c.AccessToken = "a";
  ASSERT_FALSE(store.Save(c));
  ASSERT_EQ(chmod(store.path().c_str(), 0644), 0);
  auto got = store.Load();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ((*got)->AccessToken, "a");
  struct stat st;
  ASSERT_EQ(stat(store.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The app's client over a stored sign-in or an API key, against the fake.
struct CallTest : ::testing::Test {
  FakeServer srv;
  sv::e2e::TempDir dir;
  TestApp t;
  sv::Context ctx;
  int calls = 0;

  CallTest() { t.a.configDir = dir.path(); }
  sv::Error me() {
    return t.a.service.call(ctx, [this](skelvaneapi::Client& c) {
      ++calls;
      return c.Me(ctx).error();
    });
  }
};

TEST_F(CallTest, RetriesOnceAfterForcedRefresh) {
  writeAllCreds(dir.file("credentials.json"), credsJSON(srv.url(), "a1", 3600));
  srv.handle([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/auth/refresh") {
      res.set_content(kRotated, "application/json");
    } else if (req.get_header_value("Authorization") == "Bearer a2") {
      res.set_content(R"({"userId":7,"login":"ann"})", "application/json");
    } else {
      res.status = 401;
      res.set_content(R"({"error":{"code":"unauthenticated"}})", "application/json");
    }
  });
  EXPECT_FALSE(me());
  EXPECT_EQ(calls, 2);
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].headers.find("User-Agent")->second, std::string("skelvane-cli/") + kVersion);
}

TEST_F(CallTest, RefreshFailureIsShownInsteadOfTheRefusal) {
  writeAllCreds(dir.file("credentials.json"), credsJSON(srv.url(), "a1", 3600));
  srv.reply(401, R"({"error":{"code":"unauthenticated"}})");
  srv.reply(401, R"({"error":{"code":"unauthenticated"}})");  // the refresh the refusal forces
  sv::Error e = me();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(e.message(), "session expired (unauthenticated); run `skelvane login`");
}

TEST_F(CallTest, APIKeyIsNotRetriedAndIgnoresStoredServer) {
  writeAllCreds(dir.file("credentials.json"), credsJSON("https://stored.test", "a1", 3600));
  t.env["SKELVANE_API_KEY"] = "  svk_k \n";
  t.env["SKELVANE_API_URL"] = srv.url();
  srv.reply(401, R"({"error":{"code":"api_key_revoked"}})");
  sv::Error e = me();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(srv.seen().at(0).headers.find("X-API-Key")->second, "svk_k");
  EXPECT_EQ(exitCode(t.a, e), 1);
  EXPECT_EQ(t.err.str(),
            "skelvane: error api_key_revoked\n"
            "hint: create a new key with `skelvane keys create` (signed in) and update "
            "SKELVANE_API_KEY\n");
}

TEST(ServerURL, PrecedenceAndNormalizing) {
  TestApp t;
  Credentials stored;
  stored.Server = "stored.test/";
  EXPECT_EQ(t.a.service.serverURL(std::nullopt), normalizeServer(settings::defaultServer));
  EXPECT_EQ(t.a.service.serverURL(stored), "https://stored.test");
  t.env["SKELVANE_API_URL"] = "http://api.test";
  EXPECT_EQ(t.a.service.serverURL(stored), "http://api.test");
  t.env["SKELVANE_SERVER"] = " srv.test/// ";
  EXPECT_EQ(t.a.service.serverURL(stored), "https://srv.test");
  t.a.serverFlag = "http://flag.test/";
  EXPECT_EQ(t.a.service.serverURL(stored), "http://flag.test");

  EXPECT_EQ(normalizeServer(""), "https://");
  EXPECT_EQ(normalizeServer("http://x:8080//"), "http://x:8080");
}

TEST(ServerURL, BrokenURLsAreRefusedBeforeAnyRequestWithoutTheirPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://", "\"https://http:\": invalid port \":\" after host"},
      {"ftp://files.test", "\"ftp://files.test\": unsupported protocol scheme \"ftp\""},
      {"http://[::1", "\"http://[::1\": missing ']' in host"},
      {"http://:8080", "\"http://:8080\": no host in request URL"},
      {"http://user:s3cret@127.0.0.1:1",
       "\"http://user:xxxxx@127.0.0.1:1\": user information in the URL is not supported"},
  };
  for (const auto& [server, want] : cases) {
    SCOPED_TRACE(server);
    for (bool withKey : {false, true}) {
      TestApp t;
      sv::e2e::TempDir dir;
      t.a.configDir = dir.path();
      t.env["SKELVANE_SERVER"] = server;
      if (withKey) t.env["SKELVANE_API_KEY"] = "svk_k";
      EXPECT_EQ(t.run({"ls"}), 1);
      EXPECT_EQ(t.err.str(), "skelvane: invalid server URL " + want + "\n");
      EXPECT_EQ(t.err.str().find("s3cret"), std::string::npos);
    }
  }
}

TEST(HTTPClient, InsecureWarnsOnceAndBadCAFails) {
  TestApp t;
  t.a.insecure = true;
  ASSERT_TRUE(t.a.service.httpClient().ok());
  ASSERT_TRUE(t.a.service.httpClient().ok());
  EXPECT_EQ(t.err.str(),
            "WARNING: --insecure-skip-verify: the server certificate is NOT verified.\n"
            "WARNING: anyone on the network path can read and change your requests and tokens. "
            "Development only.\n");

  sv::e2e::TempDir dir;
  writeAllCreds(dir.file("ca.pem"), "not a certificate\n");
  TestApp u;
  u.env["SKELVANE_CA_CERT"] = dir.file("ca.pem");
  auto hc = u.a.service.httpClient();
  ASSERT_FALSE(hc.ok());
  EXPECT_EQ(hc.error().message(), dir.file("ca.pem") + ": no PEM certificates found");
  EXPECT_FALSE(u.a.service.hasHTTPClient());
  u.a.caCert = dir.file("missing.pem");
  EXPECT_TRUE(u.a.service.httpClient().error().message().starts_with("read CA certificate: "));
  // A FIFO would block the read until someone writes to it.
  ASSERT_EQ(mkfifo(dir.file("fifo.pem").c_str(), 0600), 0);
  u.a.caCert = dir.file("fifo.pem");
  EXPECT_EQ(u.a.service.httpClient().error().message(),
            "read CA certificate: " + dir.file("fifo.pem") + ": not a regular file");
}

}  // namespace
}  // namespace skelvane
