/*
 * Tests how SSH certificates are obtained, cached and trusted. ensureCert makes or reads a key
 * pair under the config directory, returns the cached certificate if it still fits, and otherwise
 * asks the service for a new one and writes the certificate and its metadata. On both paths it
 * also updates the known-hosts file, so that the service's CA is trusted for the endpoint. The
 * first tests drive the known-hosts and cache functions alone on temporary directories; the later
 * ones run the whole path against a scripted service, most of them with a clock the test sets.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cmd/skelvane/ssh/ssh.h"
#include "pkg/skelvaneapi/errors.h"
#include "tests/api/request_header.h"
#include "tests/cmd/service_test.h"
#include "tests/e2e/temp_dir.h"
#include "tests/read_file.h"

namespace skelvane {
namespace {

using sv::testutil::readFile;
using testing::header;

void writeAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Permission bits with setuid, setgid and sticky; 0 when stat fails on the path, so a missing file
// fails a comparison with 0600 or 0700.
unsigned mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

const std::string kCA = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA= ca@service";

// Port 0 and port 22 both give the bare host; the other ports tried give [host]:port, which is how
// OpenSSH looks up hosts on another port. The comment at the end of the CA key is dropped from the
// line.
TEST(KnownHosts, PatternAndLine) {
  EXPECT_EQ(knownHostsPattern("h.test", 0), "h.test");
  EXPECT_EQ(knownHostsPattern("h.test", 22), "h.test");
  EXPECT_EQ(knownHostsPattern("h.test", 2222), "[h.test]:2222");
  EXPECT_EQ(knownHostsPattern("10.0.0.5", 1), "[10.0.0.5]:1");
  EXPECT_EQ(knownHostsLine("h.test", 2222, kCA),
            "@cert-authority [h.test]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA=");
}

// The one line for the endpoint is replaced; the user's other lines stay, trimmed, in order.
TEST(KnownHosts, RepairKeepsOtherLines) {
  const std::string fresh = "@cert-authority [web.test]:2222 ssh-ed25519 NEW\n";
  // Lines match on whole fields: the marker in lower case, then the exact pattern. Spacing between
  // fields is ignored, so the tab-separated OLD2 line goes. Port 22222, @revoked, an upper-case
  // marker and plain host keys for the same endpoint stay. Blank lines vanish, CRLF becomes a line
  // feed, and the new line goes last.
  const struct {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {"no file", std::nullopt, fresh},
      {"empty file", "", fresh},
      {"two old lines for the endpoint, another host and blank lines",
       "@cert-authority [web.test]:2222 ssh-ed25519 OLD1\n\n"
       "  @cert-authority [db.test]:2222 ssh-ed25519 DB  \n"
       "\t@cert-authority\t [web.test]:2222   ssh-ed25519 OLD2\n\n",
       "@cert-authority [db.test]:2222 ssh-ed25519 DB\n" + fresh},
      {"plain host keys, comments and a line without a final line feed",
       "# mine\nweb.test ssh-ed25519 HOSTKEY\r\n[web.test]:2222 ssh-rsa PLAIN\n"
       "@cert-authority web.test ssh-ed25519 OTHERPORT",
       "# mine\nweb.test ssh-ed25519 HOSTKEY\n[web.test]:2222 ssh-rsa PLAIN\n"
       "@cert-authority web.test ssh-ed25519 OTHERPORT\n" +
           fresh},
      {"lines that only look alike",
       "@cert-authority\n@cert-authority [web.test]:22222 k\n@revoked [web.test]:2222 k\n"
       "@CERT-AUTHORITY [web.test]:2222 k\n",
       "@cert-authority\n@cert-authority [web.test]:22222 k\n@revoked [web.test]:2222 k\n"
       "@CERT-AUTHORITY [web.test]:2222 k\n" +
           fresh},
      {"the same line again", fresh, fresh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sv::e2e::TempDir dir;
    const std::string path = dir.file("known_hosts");
    if (c.before) writeAll(path, *c.before);
    EXPECT_FALSE(updateKnownHosts(path, "web.test", 2222, "ssh-ed25519 NEW comment"));
    EXPECT_EQ(readFile(path), c.after);
    EXPECT_EQ(mode(path), 0600u);
  }
}

TEST(KnownHosts, ALongLineIsKeptWhole) {
  sv::e2e::TempDir dir;
  const std::string path = dir.file("known_hosts");
  // 200 * 1024 characters are 200 KiB, enough to overrun a fixed line buffer of common size; a cut
  // line would lose the user's key.
  const std::string longLine = "long.test ssh-rsa " + std::string(200 * 1024, 'A');
  writeAll(path, "a.test ssh-ed25519 A\n" + longLine + "\nb.test ssh-ed25519 B\n");
  EXPECT_FALSE(updateKnownHosts(path, "web.test", 22, "ssh-ed25519 K"));
  EXPECT_EQ(readFile(path), "a.test ssh-ed25519 A\n" + longLine +
                                "\nb.test ssh-ed25519 B\n@cert-authority web.test ssh-ed25519 K\n");
}

TEST(KnownHosts, AnUnreadableFileIsLeftAlone) {
  sv::e2e::TempDir dir;
  const std::string path = dir.file("known_hosts");
  // A directory at the path makes reading fail even for root, whom file permissions would not
  // stop.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  sv::Error e = updateKnownHosts(path, "web.test", 22, "ssh-ed25519 K");
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find(path), std::string::npos) << e.message();
  EXPECT_EQ(mode(path), 0700u);
}

// 2026-06-09T10:13:20Z.
const sv::Time kNow = sv::Time::unix(1781000000, 0);

struct CachedCertTest : ::testing::Test {
  sv::e2e::TempDir dir;
  sshPaths p{dir.path()};
  const std::string pub = "ssh-ed25519 AAAAmine skelvane@box";

  // Writes a certificate and its metadata for m_a that expires expiresIn seconds after kNow; a
  // negative value is already expired. The time is written with an offset of 3600 s so that a test
  // can see the offset survive parsing.
  void store(const std::string& publicKey, int64_t expiresIn) {
    writeAll(p.cert("m_a"), "ssh-ed25519-cert-v01@openssh.com AAAA\n");
    writeAll(p.certMeta("m_a"),
             R"({"connectionId":"c_1","machineId":"m_a","host":"h","port":22,"username":"u",)"
             R"("expiresAt":")" +
                 sv::formatRFC3339(sv::Time::unix(kNow.sec + expiresIn, 0, 3600)) +
                 R"(","publicKey":")" + publicKey + R"(","hostTrust":{"type":"t","publicKey":")" +
                 kCA + R"(","principals":null}})");
  }
};

// The limit is strict: 301 seconds left is a hit, 300 is a miss. Keys are compared without their
// comments, so other@host and skelvane@box do not matter.
TEST_F(CachedCertTest, UsedOnlyForTheSameKeyWithMoreThanFiveMinutesLeft) {
  const struct {
    const char* name;
    std::string publicKey;
    int64_t expiresIn;
    bool used;
  } cases[] = {
      {"301 seconds left", "ssh-ed25519 AAAAmine", 301, true},
      {"300 seconds left", "ssh-ed25519 AAAAmine", 300, false},
      {"expired", "ssh-ed25519 AAAAmine", -10, false},
      {"stored with a comment", "ssh-ed25519 AAAAmine other@host", 3600, true},
      {"another key", "ssh-ed25519 AAAAold", 3600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.publicKey, c.expiresIn);
    auto hit = cachedCert(p, "m_a", pub, kNow);
    EXPECT_EQ(hit.has_value(), c.used);
    if (hit) {
      EXPECT_EQ(hit->ConnectionID, "c_1");
      EXPECT_EQ(hit->ExpiresAt.offset, 3600);
    }
  }
}

// An absent file, another sandbox or metadata that cannot be parsed is a plain miss, not an error.
TEST_F(CachedCertTest, MissingOrForeignFilesMiss) {
  EXPECT_FALSE(cachedCert(p, "m_a", pub, kNow));
  store("ssh-ed25519 AAAAmine", 3600);
  // Shows that the stored pair is a hit, so the misses after it come from the one thing changed.
  ASSERT_TRUE(cachedCert(p, "m_a", pub, kNow));
  EXPECT_FALSE(cachedCert(p, "m_b", pub, kNow));
  ASSERT_EQ(unlink(p.cert("m_a").c_str()), 0);
  EXPECT_FALSE(cachedCert(p, "m_a", pub, kNow));
  store("ssh-ed25519 AAAAmine", 3600);
  for (const char* junk : {"", "not json", "[]", R"({"expiresAt":"tomorrow"})"}) {
    SCOPED_TRACE(junk);
    writeAll(p.certMeta("m_a"), junk);
    EXPECT_FALSE(cachedCert(p, "m_a", pub, kNow));
  }
}

// A certificate answer for the endpoint [web.sandbox.test]:2222, valid for an hour.
std::string certConnection(
    const std::string& certificate = "ssh-ed25519-cert-v01@openssh.com AAAAcert dev",
    const std::string& host = "web.sandbox.test", const std::string& caKey = kCA,
    const std::string& user = "dev", int port = 2222) {
  // 20:13:20+09:00 is 11:13:20 UTC, one hour after kNow; the renewal test counts back from it. The
  // arguments are pasted in as JSON text, so a backslash and n in one are decoded to a line feed.
  return R"({"id":"c_1","machineId":"m_web","transport":"direct","host":")" + host +
         R"(","port":)" + std::to_string(port) + R"(,"username":")" + user +
         R"(","certificate":")" + certificate +
         R"(","expiresAt":"2026-06-09T20:13:20+09:00","hostTrust":{"type":"ssh-cert-authority",)"
         R"("publicKey":")" +
         caKey + R"(","principals":["web"]}})";
}

struct EnsureCertTest : testing::ServiceTest {
  sv::e2e::TempDir state;
  sv::Context ctx;
  sv::Time now = kNow;
  sshPaths p;

  EnsureCertTest() {
    // The paths follow from configDir, so it has to be set before sshPathsOf is called.
    t.a.configDir = state.path();
    t.a.now = [this] { return now; };
    p = sshPathsOf(t.a);
  }

  std::string keyBodyOfPub() { return keyBody(readFile(p.pub())); }

  // A ttl of 0 leaves ttlSeconds out of the request.
  sv::Result<certMeta> ensure(bool force = false, int64_t ttl = 0) {
    return ensureCert(t.a, ctx, "m_web", force, ttl);
  }
};

// The certificate arrives with spaces in front and a line feed behind; the file gets it trimmed,
// with one line feed at the end.
TEST_F(EnsureCertTest, RequestsWritesAndTrusts) {
  srv.answer("POST /v1/machines/m_web/connections", 201,
             certConnection("  ssh-ed25519-cert-v01@openssh.com AAAAcert dev\\n"));
  auto m = ensure(false, 600);
  ASSERT_TRUE(m) << m.error().message();

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"publicKey":")" + keyBodyOfPub() + R"(","ttlSeconds":600})");
  const std::string key = header(seen[0], "Idempotency-Key");
  EXPECT_EQ(key.size(), 35u);
  EXPECT_TRUE(key.starts_with("ik_"));

  EXPECT_EQ(mode(p.dir), 0700u);
  EXPECT_EQ(readFile(p.cert("m_web")), "ssh-ed25519-cert-v01@openssh.com AAAAcert dev\n");
  EXPECT_EQ(mode(p.cert("m_web")), 0600u);
  EXPECT_EQ(readFile(p.certMeta("m_web")),
            "{\n"
            "  \"connectionId\": \"c_1\",\n"
            "  \"machineId\": \"m_web\",\n"
            "  \"host\": \"web.sandbox.test\",\n"
            "  \"port\": 2222,\n"
            "  \"username\": \"dev\",\n"
            "  \"expiresAt\": \"2026-06-09T20:13:20+09:00\",\n"
            "  \"publicKey\": \"" +
                keyBodyOfPub() +
                "\",\n"
                "  \"hostTrust\": {\n"
                "    \"type\": \"ssh-cert-authority\",\n"
                "    \"publicKey\": \"" +
                kCA +
                "\",\n"
                "    \"principals\": [\n"
                "      \"web\"\n"
                "    ]\n"
                "  }\n"
                "}\n");
  EXPECT_EQ(mode(p.certMeta("m_web")), 0600u);
  EXPECT_EQ(readFile(p.knownHosts()),
            "@cert-authority [web.sandbox.test]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA=\n");
  EXPECT_EQ(mode(p.knownHosts()), 0600u);
  EXPECT_EQ(m->Username, "dev");
  EXPECT_EQ(m->MachineID, "m_web");
}

// Reused while more than five minutes are left, and the known-hosts line is put back each
// time; renewed after that. The clock is the test's own.
TEST_F(EnsureCertTest, ReuseAndRenewal) {
  srv.answer("POST /v1/machines/m_web/connections", 201, certConnection());
  ASSERT_TRUE(ensure());
  ASSERT_EQ(srv.seen().size(), 1u);

  // 3600 - 301 seconds later, 301 are left and the certificate is reused. Only one answer was
  // queued, so another request could not succeed. The known-hosts file is deleted to show that a
  // cache hit writes it too.
  now = sv::Time::unix(kNow.sec + 3600 - 301, 0);
  ASSERT_EQ(unlink(p.knownHosts().c_str()), 0);
  auto cached = ensure();
  ASSERT_TRUE(cached) << cached.error().message();
  EXPECT_EQ(cached->ConnectionID, "c_1");
  EXPECT_EQ(srv.seen().size(), 1u);
  EXPECT_EQ(readFile(p.knownHosts()),
            "@cert-authority [web.sandbox.test]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA=\n");

  now = sv::Time::unix(kNow.sec + 3600 - 300, 0);
  srv.answer("POST /v1/machines/m_web/connections", 201,
             certConnection("ssh-ed25519-cert-v01@openssh.com AAAArenewed= dev"));
  auto renewed = ensure();
  ASSERT_TRUE(renewed) << renewed.error().message();
  EXPECT_EQ(srv.seen().size(), 2u);
  EXPECT_EQ(readFile(p.cert("m_web")), "ssh-ed25519-cert-v01@openssh.com AAAArenewed= dev\n");
}

TEST_F(EnsureCertTest, ForceAndANewKeySkipTheCache) {
  srv.answer("POST /v1/machines/m_web/connections", 201, certConnection());
  srv.answer("POST /v1/machines/m_web/connections", 201, certConnection());
  srv.answer("POST /v1/machines/m_web/connections", 201, certConnection());
  ASSERT_TRUE(ensure());
  ASSERT_TRUE(ensure(true));
  const std::string oldKey = keyBodyOfPub();
  // Without the private key a new pair is made. The cached metadata still names the old public
  // key, so the certificate no longer fits and is requested again without force.
  ASSERT_EQ(unlink(p.key().c_str()), 0);
  ASSERT_TRUE(ensure());
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(header(seen[1], "Idempotency-Key"), header(seen[0], "Idempotency-Key"));
  EXPECT_NE(keyBodyOfPub(), oldKey);
  EXPECT_EQ(seen[2].body, R"({"publicKey":")" + keyBodyOfPub() + R"("})");
}

// The two defaults are applied in different places: the returned record gets the sandbox ID as its
// user name but keeps port 0, and only the known-hosts pattern treats 0 as 22.
TEST_F(EnsureCertTest, AnEmptyUserIsTheSandboxAndPort0Is22) {
  srv.answer("POST /v1/machines/m_web/connections", 201,
             certConnection("ssh-ed25519-cert-v01@openssh.com AAAA", "10.1.2.3", kCA, "", 0));
  auto m = ensure();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Username, "m_web");
  EXPECT_EQ(m->Port, 0);
  EXPECT_EQ(readFile(p.knownHosts()),
            "@cert-authority 10.1.2.3 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA=\n");
}

// The answer is checked before a file is touched, so the certificate, metadata and trust line of
// the first call survive. The four answers lack in turn the certificate, the host, the CA key and
// the whole host trust.
TEST_F(EnsureCertTest, AnIncompleteAnswerWritesNothing) {
  srv.answer("POST /v1/machines/m_web/connections", 201, certConnection());
  ASSERT_TRUE(ensure());
  const std::string cert = readFile(p.cert("m_web")), meta = readFile(p.certMeta("m_web")),
                    hosts = readFile(p.knownHosts());
  const std::string answers[] = {
      certConnection(""),
      certConnection("ssh-ed25519-cert-v01@openssh.com AAAA", ""),
      certConnection("ssh-ed25519-cert-v01@openssh.com AAAA", "h", ""),
      R"({"id":"c_2","certificate":"c","host":"h"})",
  };
  for (const auto& a : answers) srv.answer("POST /v1/machines/m_web/connections", 201, a);
  for (const auto& a : answers) {
    SCOPED_TRACE(a);
    // Forced, or the valid cached certificate would be returned without a request.
    auto m = ensure(true);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(),
              "server returned an incomplete connection (missing certificate, host or host trust)");
    EXPECT_EQ(readFile(p.cert("m_web")), cert);
    EXPECT_EQ(readFile(p.certMeta("m_web")), meta);
    EXPECT_EQ(readFile(p.knownHosts()), hosts);
  }
}

// The service's code stays readable through ErrorCode and also leads the message. No certificate
// file is left behind.
TEST_F(EnsureCertTest, ServiceErrorsPassThrough) {
  srv.answer("POST /v1/machines/m_web/connections", 409,
             R"({"error":{"code":"machine_not_running","message":"m_web is stopped"}})");
  auto m = ensure();
  ASSERT_FALSE(m);
  EXPECT_EQ(skelvaneapi::ErrorCode(m.error()), "machine_not_running");
  EXPECT_EQ(m.error().message(), "machine_not_running: m_web is stopped");
  EXPECT_EQ(access(p.cert("m_web").c_str(), F_OK), -1);
}

// The ID becomes part of a file name, so an empty one, one with a slash or one with a leading dot
// is refused before a request is sent.
TEST_F(EnsureCertTest, SandboxIDsThatCannotNameAFileAreRefused) {
  for (const char* id : {"", "../x", "a/b", ".hidden"}) {
    SCOPED_TRACE(id);
    auto m = ensureCert(t.a, ctx, id, false, 0);
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().message().ends_with("cannot name a file")) << m.error().message();
  }
  EXPECT_TRUE(srv.seen().empty());
}

TEST_F(EnsureCertTest, AKeyErrorIsNamed) {
  // A file where the SSH directory should be.
  writeAll(state.file("ssh"), "");
  auto m = ensure();
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().message().starts_with("ssh key: ")) << m.error().message();
}

// Signed in with stored credentials, a refused call is repeated after a refresh with the
// same idempotency key; the refresh takes the state lock, which the request must not hold.
TEST(EnsureCertRefresh, TheRepeatedRequestKeepsItsKey) {
  testing::ScriptedServer srv;
  testing::TestApp t;
  sv::e2e::TempDir state;
  t.a.configDir = state.path();
  // Only the server is given by the environment; the tokens come from credentials.json, since an
  // API key would have nothing to refresh.
  t.env["SKELVANE_SERVER"] = srv.url();
  writeAll(state.file("credentials.json"),
           R"({"server":")" + srv.url() +
               R"(","accessToken":"a1","accessExpiresAt":"2030-01-01T00:00:00Z",)"
               R"("refreshToken":"r1","refreshExpiresAt":"2030-01-01T00:00:00Z"})");
  // a1 is not due to expire until 2030, so it is the 401, not the stored date, that sets off the
  // refresh.
  srv.answer("POST /v1/machines/m_web/connections", 401,
             R"({"error":{"code":"unauthenticated","message":"token expired"}})");
  srv.answer("POST /v1/auth/refresh", 200,
             R"({"accessToken":"a2","accessExpiresAt":"2030-01-01T00:00:00Z",)"
             R"("refreshToken":"r2","refreshExpiresAt":"2030-01-01T00:00:00Z"})");
  srv.answer("POST /v1/machines/m_web/connections", 201, certConnection());
  sv::Context ctx;
  auto m = ensureCert(t.a, ctx, "m_web", false, 0);
  ASSERT_TRUE(m) << m.error().message();
  auto seen = srv.seen();
  // The connection request with a1, the refresh, and the same request with a2. An equal key and
  // body let the service recognise the repeat and not make two connections.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(header(seen[2], "Authorization"), "Bearer a2");
  EXPECT_EQ(header(seen[0], "Idempotency-Key"), header(seen[2], "Idempotency-Key"));
  EXPECT_EQ(seen[0].body, seen[2].body);
}

}  // namespace
}  // namespace skelvane
