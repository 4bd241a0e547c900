/*
 * Checks the client's connection, SSH token, exec, Vesk and port calls on two levels: JSON texts
 * against the records alone, and whole calls against a scripted server. The record tests need no
 * server and pin down how fields are written, left out or defaulted. The call tests share a
 * fixture: a test scripts an answer under "METHOD path", makes the call, then looks at the decoded
 * result or the returned error. The JSON constants serve both levels, so editing one moves record
 * tests and call tests together.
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

// Spliced as a nested object into kConnection and into other texts below, so it must stay one
// complete JSON object. Its key order counts too, since an encoded Connection is compared with
// kConnection as plain text.
const std::string kHostTrust =
    R"({"type":"ssh-cert-authority","publicKey":"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA ca@svc",)"
    R"("principals":["*.sandbox.test","m_a"]})";

// Built from kHostTrust, which has to stand above it: strings at namespace scope in one file are
// initialized in the order of their definitions. The expiry carries half a second and a +02:00
// offset, so it shows whether a time is rounded or moved to UTC.
const std::string kConnection =
    R"({"id":"c_1","machineId":"m_a","transport":"direct","host":"m-a.sandbox.test","port":2222,)"
    R"("username":"dev","certificate":"ssh-ed25519-cert-v01@openssh.com AAAA dev",)"
    R"("expiresAt":"2026-06-09T11:13:20.5+02:00","hostTrust":)" +
    kHostTrust + "}";

// The name is empty but present: a token in an answer keeps an empty name, while
// CreateSSHTokenRequest leaves it out.
const std::string kToken =
    R"({"name":"","id":"t_1","machineId":"m_a","host":"ssh.sandbox.test","port":22,)"
    R"("token":"sst_secret","command":"ssh -p 22 sst_secret@ssh.sandbox.test",)"
    R"("moshCommand":"mosh --ssh='ssh -p 22' sst_secret@ssh.sandbox.test",)"
    R"("expiresAt":"2026-06-16T10:13:20Z","hostKeyFingerprint":"SHA256:abc"})";

// Each text has to survive decoding and encoding unchanged, so key order, omitted keys, null
// against empty, and the spelling of times and numbers all count. Reordering a record's fields or
// changing when one is omitted shows up here.
TEST(AccessRecords, RoundTrip) {
  expectRoundTrip<HostTrust>(kHostTrust);
  // Null and [] must both survive, so an absent list of principals is kept apart from an empty
  // one.
  expectRoundTrip<HostTrust>(R"({"type":"","publicKey":"","principals":null})");
  expectRoundTrip<HostTrust>(R"({"type":"","publicKey":"","principals":[]})");
  expectRoundTrip<ConnectionInfo>(
      R"({"machineId":"m_a","transport":"direct","host":"h","port":0,"username":"",)"
      R"("hostTrust":)" +
      kHostTrust + R"(,"capabilities":["mosh","exec"]})");
  // Zero values here are written, not dropped: port 0 and the empty strings stay in the text, and
  // absent capabilities come out as null.
  expectRoundTrip<ConnectionInfo>(
      R"({"machineId":"","transport":"","host":"","port":0,"username":"",)"
      R"("hostTrust":{"type":"","publicKey":"","principals":null},"capabilities":null})");
  expectRoundTrip<Connection>(kConnection);
  expectRoundTrip<CreateConnectionRequest>(R"({"publicKey":"ssh-ed25519 AAAA"})");
  // ttlSeconds appears only when it is set; the line above has the same request without it.
  expectRoundTrip<CreateConnectionRequest>(R"({"publicKey":"ssh-ed25519 AAAA","ttlSeconds":60})");
  expectRoundTrip<CreateSSHTokenRequest>("{}");
  expectRoundTrip<CreateSSHTokenRequest>(R"({"name":"ci","ttlSeconds":3600})");
  expectRoundTrip<SSHToken>(kToken);
  // An empty moshCommand is the one key left out, while the other empty strings stay. The expiry
  // is the zero time, written as year 1 in UTC.
  expectRoundTrip<SSHToken>(
      R"({"name":"n","id":"","machineId":"","host":"","port":0,"token":"","command":"",)"
      R"("expiresAt":"0001-01-01T00:00:00Z","hostKeyFingerprint":""})");
  expectRoundTrip<SSHTokenInfo>(R"({"id":"t_1","name":"","createdAt":"2026-06-09T10:13:20Z",)"
                                R"("expiresAt":"2026-06-16T10:13:20Z"})");
  // Four nanoseconds and a negative offset: all nine fraction digits and the -05:00 must come
  // back. An unrevoked token, as above, has no revokedAt key.
  expectRoundTrip<SSHTokenInfo>(
      R"({"id":"t_1","name":"ci","createdAt":"2026-06-09T10:13:20Z",)"
      R"("expiresAt":"2026-06-16T10:13:20Z","revokedAt":"2026-06-10T01:02:03.000000004-05:00"})");
  expectRoundTrip<SSHTokenList>(R"({"tokens":[]})");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; a decoder that went through one
  // would give back 9007199254740992.
  expectRoundTrip<SSHTokensRevoked>(R"({"revoked":9007199254740993})");
  expectRoundTrip<ExecRequest>(R"({"cmd":"ls -la"})");
  // B has an empty value and must stay in envs: setting a variable to nothing differs from not
  // setting it.
  expectRoundTrip<ExecRequest>(
      R"({"cmd":"env","cwd":"/tmp","envs":{"A":"1","B":""},"timeoutSeconds":5,"stdin":"x\n"})");
  // Zero and false are results in their own right and are written; only signal is missing when
  // there was none.
  expectRoundTrip<ExecResult>(
      R"({"stdout":"","stderr":"","exitCode":0,"timedOut":false,"truncated":false})");
  expectRoundTrip<ExecResult>(
      R"({"stdout":"a","stderr":"b","exitCode":137,"signal":"KILL","timedOut":true,)"
      R"("truncated":true})");
  expectRoundTrip<CreateVeskConnectionRequest>("{}");
  expectRoundTrip<CreateVeskConnectionRequest>(R"({"scope":"mobile"})");
  expectRoundTrip<VeskConnection>(
      R"({"machineId":"m_a","endpoint":"wss://v.test/rt","assertion":"as1",)"
      R"("serverPublicKey":"pk","scope":"runtime","expiresAt":"2026-06-09T10:18:20Z"})");
  // Port 0 is sent as it stands, since the port has no omission rule; the empty name is dropped.
  expectRoundTrip<PublishPortRequest>(R"({"port":0})");
  expectRoundTrip<PublishPortRequest>(R"({"port":8080,"name":"web"})");
  // A port without an expiry says so with an explicit null, unlike revokedAt of a token, whose key
  // disappears.
  expectRoundTrip<PublicPort>(
      R"({"id":"p_1","machineId":"m_a","port":8080,"name":"Port 8080",)"
      R"("url":"https://p-1.ports.test","createdAt":"2026-06-09T10:13:20Z","expiresAt":null})");
  expectRoundTrip<PublicPort>(
      R"({"id":"p_1","machineId":"m_a","port":8080,"name":"","url":"",)"
      R"("createdAt":"2026-06-09T10:13:20Z","expiresAt":"2026-06-10T10:13:20+01:00"})");
  expectRoundTrip<PublicPortList>(R"({"enabled":true,"ports":[]})");
}

TEST(AccessRecords, DecodedValues) {
  Connection c;
  // decodeText returns an error that tests true on failure, so ASSERT_FALSE means the text was
  // decoded.
  ASSERT_FALSE(sv::json::decodeText(kConnection, c));
  EXPECT_EQ(c.ID, "c_1");
  EXPECT_EQ(c.Port, 2222);
  EXPECT_EQ(c.Certificate, "ssh-ed25519-cert-v01@openssh.com AAAA dev");
  // The offset is kept in seconds, so +02:00 gives 2 * 3600 = 7200, and the .5 in the text becomes
  // 500000000 nanoseconds.
  EXPECT_EQ(c.ExpiresAt.offset, 2 * 3600);
  EXPECT_EQ(c.ExpiresAt.nsec, 500000000);
  EXPECT_EQ(c.HostTrust.PublicKey, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA ca@svc");
  // Must be an ASSERT: it leaves the test before the next line dereferences an absent list.
  ASSERT_TRUE(c.HostTrust.Principals);
  EXPECT_EQ(*c.HostTrust.Principals, (std::vector<std::string>{"*.sandbox.test", "m_a"}));

  // A lifetime of 0 and an exec with nothing but the command send nothing else.
  EXPECT_EQ(wireText(CreateConnectionRequest{.PublicKey = "ssh-ed25519 AAAA"}),
            R"({"publicKey":"ssh-ed25519 AAAA"})");
  EXPECT_EQ(wireText(ExecRequest{.Cmd = "true"}), R"({"cmd":"true"})");
  EXPECT_EQ(wireText(CreateSSHTokenRequest{}), "{}");
  EXPECT_EQ(wireText(PublishPortRequest{.Port = 3000}), R"({"port":3000})");

  // Missing keys leave zero values; unknown ones are ignored.
  SSHToken bare;
  ASSERT_FALSE(sv::json::decodeText(R"({"id":"t_2","extra":[1]})", bare));
  EXPECT_EQ(bare.ID, "t_2");
  EXPECT_EQ(bare.MoshCommand, "");
  EXPECT_EQ(bare.Port, 0);

  SSHTokenInfo revoked, live;
  ASSERT_FALSE(sv::json::decodeText(R"({"id":"a","revokedAt":"2026-06-10T00:00:00Z"})", revoked));
  // An explicit null decodes to the same absent value as a missing key, so a reader can test
  // RevokedAt without knowing which was sent.
  ASSERT_FALSE(sv::json::decodeText(R"({"id":"b","revokedAt":null})", live));
  EXPECT_TRUE(revoked.RevokedAt);
  EXPECT_FALSE(live.RevokedAt);
}

// Members are built from top to bottom, and api takes the server's URL and a raw pointer to the
// HTTP client, so srv and http must stay above it. Destruction runs in reverse, so api goes before
// the client it was given. GoogleTest builds a new fixture for each test, so scripted answers and
// seen requests do not carry over.
struct AccessCallsTest : ::testing::Test {
  ScriptedServer srv;
  std::unique_ptr<sv::HttpClient> http = sv::HttpClient::create({}).value();
  sv::Context ctx;
  Client api = NewClient(srv.url(), http.get(), std::make_shared<StaticToken>("svk_k"));
};

// Each call's method, path, body and headers; identifiers with "/", "?" or a blank stay one
// path segment.
TEST_F(AccessCallsTest, Requests) {
  // A row holds the call, the expected method, path and body, the answer to give and, where one is
  // sent, the idempotency key. The lambdas hand back only the error, as the request is what
  // matters, and "{}" will do as an answer because missing keys leave zero values. The
  // MachineFiles rows show two encodings at once: a blank is "+" in the query but %20 in a path
  // segment, and an empty file path is sent as "/".
  expectRequests(
      srv,
      {
          {[&] { return api.ConnectionInfo(ctx, "m/1").error(); }, "GET",
           "/v1/machines/m%2F1/connection-info", "", "{}"},
          {[&] {
             // With no lifetime given, ttlSeconds stays out of the body; the next row sets 600 and
             // expects it.
             return api.CreateConnection(ctx, "ik_c", "m?1", {.PublicKey = "ssh-ed25519 AAAA"})
                 .error();
           },
           "POST", "/v1/machines/m%3F1/connections", R"({"publicKey":"ssh-ed25519 AAAA"})", "{}",
           "ik_c"},
          {[&] {
             return api
                 .CreateConnection(ctx, "ik_d", "m_a",
                                   {.PublicKey = "ssh-ed25519 AAAA", .TTLSeconds = 600})
                 .error();
           },
           "POST", "/v1/machines/m_a/connections",
           R"({"publicKey":"ssh-ed25519 AAAA","ttlSeconds":600})", "{}", "ik_d"},
          {[&] { return api.CreateSSHToken(ctx, "m 1", {}).error(); }, "POST",
           "/v1/machines/m%201/ssh-tokens", "{}", "{}"},
          {[&] {
             return api.CreateSSHToken(ctx, "m_a", {.Name = "ci", .TTLSeconds = 3600}).error();
           },
           "POST", "/v1/machines/m_a/ssh-tokens", R"({"name":"ci","ttlSeconds":3600})", "{}"},
          {[&] { return api.ListSSHTokens(ctx, "m_a").error(); }, "GET",
           "/v1/machines/m_a/ssh-tokens", "", R"({"tokens":[]})"},
          {[&] { return api.RevokeSSHTokens(ctx, "m_a").error(); }, "DELETE",
           "/v1/machines/m_a/ssh-tokens", "", R"({"revoked":0})"},
          {[&] { return api.RevokeSSHToken(ctx, "m_a", "t/1 ?"); }, "DELETE",
           "/v1/machines/m_a/ssh-tokens/t%2F1%20%3F", "", ""},
          {[&] { return api.Exec(ctx, "web", {.Cmd = "ls"}).error(); }, "POST",
           "/v1/machines/web/exec", R"({"cmd":"ls"})", "{}"},
          {[&] {
             // The variables are given as Z, A and expected as A, Z: the body lists them in key
             // order, not in the order of the initializer.
             return api
                 .Exec(ctx, "m_a",
                       {.Cmd = "env",
                        .Cwd = "/tmp",
                        .Envs = {{"Z", "1"}, {"A", "x y"}},
                        .TimeoutSeconds = 5,
                        .Stdin = "in"})
                 .error();
           },
           "POST", "/v1/machines/m_a/exec",
           R"({"cmd":"env","cwd":"/tmp","envs":{"A":"x y","Z":"1"},"timeoutSeconds":5,"stdin":"in"})",
           "{}"},
          {[&] { return api.MachineFiles(ctx, "m_a", "").error(); }, "GET",
           "/v1/machines/m_a/files?path=%2F", "", "{}"},
          {[&] { return api.MachineFiles(ctx, "m/a", "/home/a b&c").error(); }, "GET",
           "/v1/machines/m%2Fa/files?path=%2Fhome%2Fa+b%26c", "", "{}"},
          {[&] { return api.CreateVeskConnection(ctx, "m_a", "runtime").error(); }, "POST",
           "/v1/machines/m_a/vesk-connections", R"({"scope":"runtime"})", "{}"},
          {[&] { return api.CreateVeskConnection(ctx, "m_a", "").error(); }, "POST",
           "/v1/machines/m_a/vesk-connections", "{}", "{}"},
          {[&] { return api.PublishPort(ctx, "m_a", {.Port = 8080, .Name = "web"}).error(); },
           "POST", "/v1/machines/m_a/ports", R"({"port":8080,"name":"web"})", "{}"},
          {[&] { return api.ListPublicPorts(ctx, "m/a").error(); }, "GET",
           "/v1/machines/m%2Fa/ports", "", R"({"enabled":true})"},
          {[&] { return api.ListAllPublicPorts(ctx).error(); }, "GET", "/v1/ports", "",
           R"({"enabled":false})"},
          {[&] { return api.UnpublishPort(ctx, "m_a", 8080); }, "DELETE",
           "/v1/machines/m_a/ports/8080", "", ""},
          {[&] { return api.InstallPortAgent(ctx, "m_a"); }, "POST", "/v1/machines/m_a/port-agent",
           "{}", ""},
      },
      "X-API-Key", "svk_k");
}

TEST_F(AccessCallsTest, Answers) {
  // Besides the known fields the answer has an unknown "future" object, which must not make the
  // call fail.
  srv.answer("GET /v1/machines/m_a/connection-info", 200,
             R"({"machineId":"m_a","transport":"direct","host":"10.0.0.5","port":0,)"
             R"("username":"dev","hostTrust":)" +
                 kHostTrust + R"(,"capabilities":["mosh"],"future":{"x":1}})");
  auto info = api.ConnectionInfo(ctx, "m_a");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->Host, "10.0.0.5");
  EXPECT_EQ(info->Port, 0);
  EXPECT_EQ(info->Username, "dev");
  EXPECT_EQ(info->HostTrust.Type, "ssh-cert-authority");
  EXPECT_EQ(info->Capabilities, (std::vector<std::string>{"mosh"}));

  // A 201 counts as success just like a 200.
  srv.answer("POST /v1/machines/m_a/connections", 201, kConnection);
  auto conn = api.CreateConnection(ctx, "ik_1", "m_a", {.PublicKey = "ssh-ed25519 AAAA"});
  ASSERT_TRUE(conn) << conn.error().message();
  // Comparing the encoded record with the scripted text covers every field at once, including the
  // expiry's offset and fraction.
  EXPECT_EQ(wireText(*conn), kConnection);

  srv.answer("POST /v1/machines/m_a/ssh-tokens", 201, kToken);
  auto tok = api.CreateSSHToken(ctx, "m_a", {});
  ASSERT_TRUE(tok) << tok.error().message();
  EXPECT_EQ(tok->Token, "sst_secret");
  EXPECT_EQ(tok->MoshCommand, "mosh --ssh='ssh -p 22' sst_secret@ssh.sandbox.test");

  // One live and one revoked token, in that order, so the checks below also show that the listing
  // keeps the order of the answer.
  srv.answer("GET /v1/machines/m_a/ssh-tokens", 200,
             R"({"tokens":[{"id":"t_1","name":"","createdAt":"2026-06-09T10:13:20Z",)"
             R"("expiresAt":"2026-06-16T10:13:20Z"},{"id":"t_2","name":"old",)"
             R"("createdAt":"2026-06-01T00:00:00Z","expiresAt":"2026-06-08T00:00:00Z",)"
             R"("revokedAt":"2026-06-02T00:00:00Z"}]})");
  auto list = api.ListSSHTokens(ctx, "m_a");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->Tokens.size(), 2u);
  EXPECT_FALSE(list->Tokens[0].RevokedAt);
  EXPECT_TRUE(list->Tokens[1].RevokedAt);

  srv.answer("DELETE /v1/machines/m_a/ssh-tokens", 200, R"({"revoked":3})");
  auto revoked = api.RevokeSSHTokens(ctx, "m_a");
  ASSERT_TRUE(revoked) << revoked.error().message();
  EXPECT_EQ(revoked->Revoked, 3);

  // The command ends with exit code 3, yet the call succeeds: a failing command is a result to
  // read from ExitCode, not an error of the call.
  srv.answer("POST /v1/machines/web/exec", 200,
             R"({"stdout":"hi\n","stderr":"","exitCode":3,"timedOut":false,"truncated":true})");
  auto ran = api.Exec(ctx, "web", {.Cmd = "echo hi; exit 3"});
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->Stdout, "hi\n");
  EXPECT_EQ(ran->ExitCode, 3);
  EXPECT_TRUE(ran->Truncated);
  EXPECT_FALSE(ran->TimedOut);

  srv.answer("POST /v1/machines/m_a/vesk-connections", 200,
             R"({"machineId":"m_a","endpoint":"wss://v.test","assertion":"as1",)"
             R"("serverPublicKey":"pk","scope":"runtime","expiresAt":"2026-06-09T10:18:20Z"})");
  auto vesk = api.CreateVeskConnection(ctx, "m_a", "runtime");
  ASSERT_TRUE(vesk) << vesk.error().message();
  EXPECT_EQ(vesk->Assertion, "as1");

  srv.answer("POST /v1/machines/m_a/ports", 201,
             R"({"id":"p_1","machineId":"m_a","port":8080,"name":"Port 8080",)"
             R"("url":"https://p-1.ports.test","createdAt":"2026-06-09T10:13:20Z",)"
             R"("expiresAt":null})");
  auto port = api.PublishPort(ctx, "m_a", {.Port = 8080});
  ASSERT_TRUE(port) << port.error().message();
  EXPECT_EQ(port->URL, "https://p-1.ports.test");
  EXPECT_FALSE(port->ExpiresAt);
}

// A listing whose ports are null or missing is an empty list; a missing enabled is false.
TEST_F(AccessCallsTest, PortListsWithoutPorts) {
  const char* answers[] = {R"({"enabled":true,"ports":null})", R"({"enabled":true})", "{}",
                           R"({"ports":[]})"};
  // All four answers are queued on one route before the first call, and the loop below relies on
  // getting them back in the same order.
  for (const char* a : answers) srv.answer("GET /v1/ports", 200, a);
  for (const char* a : answers) {
    SCOPED_TRACE(a);
    auto l = api.ListAllPublicPorts(ctx);
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_TRUE(l->Ports.empty());
    // The expected flag is read off the answer itself: the first two texts contain "true", the
    // last two do not.
    EXPECT_EQ(l->Enabled, std::string(a).find("true") != std::string::npos);
  }
}

// Calls that answer nothing do not read the answer body, whatever it holds.
TEST_F(AccessCallsTest, CallsWithoutResultIgnoreTheBody) {
  srv.answer("DELETE /v1/machines/m_a/ssh-tokens/t_1", 204, "");
  srv.answer("DELETE /v1/machines/m_a/ports/80", 200, "not json");
  srv.answer("POST /v1/machines/m_a/port-agent", 200, R"({"installed":true})");
  // These calls return a bare error instead of a result, so here false means success.
  EXPECT_FALSE(api.RevokeSSHToken(ctx, "m_a", "t_1"));
  EXPECT_FALSE(api.UnpublishPort(ctx, "m_a", 80));
  EXPECT_FALSE(api.InstallPortAgent(ctx, "m_a"));
}

TEST_F(AccessCallsTest, ServiceErrorsComeBackAsAPIErrors) {
  // The code and message come from the "error" object of the body; the two calls cover both return
  // styles, a result holding an error and a bare error.
  srv.answer("POST /v1/machines/m_a/exec", 409,
             R"({"error":{"code":"machine_not_running","message":"m_a is stopped"}})");
  srv.answer("DELETE /v1/machines/m_a/ports/80", 404,
             R"({"error":{"code":"not_found","message":"no such port","requestId":"r1"}})");
  auto ran = api.Exec(ctx, "m_a", {.Cmd = "true"});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ErrorCode(ran.error()), "machine_not_running");
  sv::Error gone = api.UnpublishPort(ctx, "m_a", 80);
  EXPECT_EQ(ErrorCode(gone), "not_found");
  // The text is built as code, message, then the request ID in brackets, here from "not_found",
  // "no such port" and "r1".
  EXPECT_EQ(gone.message(), "not_found: no such port [request r1]");
}

TEST_F(AccessCallsTest, CertificateRequestWithoutKeySendsNothing) {
  // The second argument is the idempotency key. An empty one is refused in the client, so the call
  // fails although no answer was scripted.
  auto r = api.CreateConnection(ctx, "", "m_a", {.PublicKey = "ssh-ed25519 AAAA"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "skelvaneapi: idempotency key required");
  // The error alone would not prove that the check comes first; the empty request log does.
  EXPECT_TRUE(srv.seen().empty());
}

}  // namespace
}  // namespace skelvaneapi
