// The access endpoints over HTTP: connection info, certificates signed for a user's key (read
// back with ssh-keygen -L), SSH tokens, and what is refused. Logins themselves are in
// devserver_ssh_login_test.cpp.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/devserver/sandbox_changes_fixture.h"
#include "tests/e2e/devserver_process.h"
#include "tests/e2e/ssh_tools.h"

namespace sv::e2e {
namespace {

using Access = SandboxChangesTest;
using nlohmann::json;

// What connection-info should list depends on the machine running the test: nothing without sshd,
// even if mosh-server is installed; ssh and ssh-token with sshd; mosh as well when
// /usr/bin/mosh-server exists.
std::string capabilitiesJson() {
  if (!haveSshd()) return "[]";
  return std::filesystem::exists("/usr/bin/mosh-server") ? R"(["ssh","ssh-token","mosh"])"
                                                         : R"(["ssh","ssh-token"])";
}

// Doubled braces are fmt's way to write literal ones. The result goes into whole-text comparisons,
// so its key order and spacing count too.
std::string hostTrustJson(const std::string& hostCa) {
  return fmt::format(
      R"({{"type":"ssh-cert-authority","publicKey":"{}","principals":["127.0.0.1","localhost"]}})",
      hostCa);
}

// The temporary stream is closed at the end of the statement, so a tool started next reads the
// complete file.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Access, ConnectionInfoNamesTheEndpointAndTheHostAuthority) {
  // A fatal failure inside startFake() would only return from that helper; the wrapper ends the
  // test as well. The same holds for the other tests here.
  ASSERT_NO_FATAL_FAILURE(startFake(kWithSshd));
  std::string id = devMachine({{"name", "web"}, {"state", "stopped"}})["id"];
  auto a = send("GET", "/v1/machines/web/connection-info");
  ASSERT_EQ(a.status, 200) << a.text;
  int port = a.body["port"];
  EXPECT_GT(port, 0);
  // The port named is the one for SSH, not the one the devserver takes HTTP requests on.
  EXPECT_NE(port, server_->port());
  std::string hostCa = keyBody(dataPath() + "/ssh-ca/host_ca.pub");
  EXPECT_EQ(a.text, fmt::format(R"({{"machineId":"{}","transport":"ssh","host":"127.0.0.1",)"
                                R"("port":{},"username":"{}","hostTrust":{},"capabilities":{}}})",
                                id, port, expectedLoginUser(), hostTrustJson(hostCa),
                                capabilitiesJson()));
  // By ID too, and nothing is issued: no certificate, no principal for sshd.
  EXPECT_EQ(send("GET", "/v1/machines/" + id + "/connection-info").text, a.text);
  EXPECT_EQ(readFile(dataPath() + "/sshd/principals"), "");
}

TEST_F(Access, CertificateSignsTheCallersKeyForTheSandbox) {
  ASSERT_NO_FATAL_FAILURE(startFake(kWithSshd));
  TempDir dir;
  std::string key = makeKey(dir, "id");
  std::string id = devMachine({{"name", "web"}})["id"];
  // The expected times count from the fixture's clock, which stands at 2025-06-01T12:00:00Z: 600
  // seconds later is 12:10:00Z, both in expiresAt and in the certificate.
  std::string body = json{{"publicKey", keyBody(key + ".pub")}, {"ttlSeconds", 600}}.dump();
  auto a = send("POST", "/v1/machines/web/connections", body, "ik_cert1");
  ASSERT_EQ(a.status, 201) << a.text;
  std::string connId = a.body["id"], cert = a.body["certificate"];
  // The ID cannot be known beforehand, so its shape is checked here and the value is then put into
  // the expected texts below.
  EXPECT_TRUE(std::regex_match(connId, std::regex("conn_[a-z2-7]{16}"))) << connId;
  int port = send("GET", "/v1/machines/web/connection-info").body["port"];
  std::string user = expectedLoginUser();
  EXPECT_EQ(a.text,
            fmt::format(R"({{"id":"{}","machineId":"{}","transport":"ssh","host":"127.0.0.1",)"
                        R"("port":{},"username":"{}","certificate":"{}",)"
                        R"("expiresAt":"2025-06-01T12:10:00Z","hostTrust":{}}})",
                        connId, id, port, user, cert,
                        hostTrustJson(keyBody(dataPath() + "/ssh-ca/host_ca.pub"))));

  writeFile(key + "-cert.pub", cert + "\n");
  auto shown = runTool(dir, {"ssh-keygen", "-L", "-f", key + "-cert.pub"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The key ID joins user, sandbox ID and connection ID, so a certificate can be traced to the
  // request that made it. Its principals are the login user and sandbox- plus the ID; the second
  // is what sshd's principals file is searched for below. ssh-keygen prints Valid in local time
  // without a zone, so these lines need the tool to run in UTC.
  EXPECT_EQ(shown.out,
            fmt::format("{}-cert.pub:\n"
                        "        Type: ssh-ed25519-cert-v01@openssh.com user certificate\n"
                        "        Public key: ED25519-CERT {}\n"
                        "        Signing CA: ED25519 {} (using ssh-ed25519)\n"
                        "        Key ID: \"demo:{}:{}\"\n"
                        "        Serial: 1\n"
                        "        Valid: from 2025-06-01T12:00:00 to 2025-06-01T12:10:00\n"
                        "        Principals: \n"
                        "                {}\n"
                        "                sandbox-{}\n"
                        "        Critical Options: \n"
                        "                source-address 127.0.0.1/32,::1/128\n"
                        "        Extensions: \n"
                        "                permit-pty\n",
                        key, fingerprint(dir, key + ".pub"),
                        fingerprint(dir, dataPath() + "/ssh-ca/user_ca.pub"), id, connId, user,
                        id));

  // The same key asks again: the same certificate, nothing signed anew.
  EXPECT_EQ(send("POST", "/v1/machines/web/connections", body, "ik_cert1").text, a.text);
  // Without a lifetime the certificate lasts an hour; the serial moves on.
  auto later = send("POST", "/v1/machines/" + id + "/connections",
                    json{{"publicKey", keyBody(key + ".pub")}}.dump(), "ik_cert2");
  ASSERT_EQ(later.status, 201) << later.text;
  EXPECT_EQ(later.body["expiresAt"], "2025-06-01T13:00:00Z");
  // Replaces the first certificate, so the next ssh-keygen run shows the second.
  writeFile(key + "-cert.pub", later.body["certificate"].get<std::string>() + "\n");
  shown = runTool(dir, {"ssh-keygen", "-L", "-f", key + "-cert.pub"});
  // Serial 2 also proves that the repeated ik_cert1 request signed nothing; otherwise this one
  // would be 3.
  EXPECT_NE(shown.out.find("        Serial: 2\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Valid: from 2025-06-01T12:00:00 to 2025-06-01T13:00:00\n"),
            std::string::npos)
      << shown.out;

  // sshd now lets this sandbox's principal in, and only while it runs.
  auto principals = readFile(dataPath() + "/sshd/principals");
  if (haveSshd()) {
    EXPECT_NE(principals.find(" sandbox-" + id + "\n"), std::string::npos) << principals;
    EXPECT_EQ(send("POST", "/v1/machines/web/stop", "", newKey()).status, 202);
    // Stop is answered with 202 before it is done; the sandbox reaches stopped as the fixture's
    // clock moves on.
    clock().advance("1s");
    EXPECT_EQ(getMachine("web")["state"], "stopped");
    // At 12:00:01 both certificates are still within their lifetimes, so it is the missing
    // principal that keeps them out, not expiry.
    EXPECT_EQ(readFile(dataPath() + "/sshd/principals"), "");
  }
}

TEST_F(Access, RefusesKeysThatAreNotEd25519AndSandboxesThatDoNotRun) {
  ASSERT_NO_FATAL_FAILURE(startFake(kWithSshd));
  TempDir dir;
  std::string good = keyBody(makeKey(dir, "id") + ".pub");
  devMachine({{"name", "web"}});
  devMachine({{"name", "idle"}, {"state", "stopped"}});
  // message is the part after the prefix that all these refusals share.
  struct Case {
    json body;
    std::string message;
  };
  // The first cases fail one step later each time: no key, wrong type, nothing after the type, bad
  // base64, then valid base64 that is too short. The last three start from a good key, so only the
  // second line or the lifetime is wrong. 86401 is one second over the limit, and -1 is just below
  // 0, which stands for the default.
  const Case cases[] = {
      {json::object(), "publicKey is required"},
      {{{"publicKey", ""}}, "publicKey is required"},
      {{{"publicKey", "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7"}},
       "publicKey is of type \"ssh-rsa\"; only ssh-ed25519 keys are signed"},
      {{{"publicKey", "ssh-ed25519"}}, "publicKey has no key after \"ssh-ed25519\""},
      {{{"publicKey", "ssh-ed25519 not*base64"}}, "publicKey's key is not valid base64"},
      // The type's name alone, without the 32 bytes of a key.
      {{{"publicKey", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5"}},
       "publicKey's key is not an Ed25519 public key"},
      {{{"publicKey", good + "\nssh-ed25519 AAAA"}}, "publicKey must be one line"},
      {{{"publicKey", good}, {"ttlSeconds", -1}},
       "ttlSeconds -1 is out of range: want 0 (the default, 3600) or 1 to 86400"},
      {{{"publicKey", good}, {"ttlSeconds", 86401}},
       "ttlSeconds 86401 is out of range: want 0 (the default, 3600) or 1 to 86400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // A request that repeats an idempotency key gets the earlier answer back, as the certificate
    // test shows, so each case needs a new one.
    auto a = send("POST", "/v1/machines/web/connections", c.body.dump(), newKey());
    EXPECT_EQ(a.status, 400) << a.text;
    EXPECT_EQ(a.body["error"]["code"], "bad_request");
    EXPECT_EQ(a.body["error"]["message"], "invalid connection request: " + c.message);
  }
  std::string body = json{{"publicKey", good}}.dump();
  // The body is valid and web is running; only the idempotency key is missing.
  auto noKey = send("POST", "/v1/machines/web/connections", body);
  EXPECT_EQ(noKey.status, 400) << noKey.text;

  // Not retryable, because sending the same request again cannot succeed until somebody starts the
  // sandbox.
  auto idle = send("POST", "/v1/machines/idle/connections", body, newKey());
  EXPECT_EQ(idle.status, 409) << idle.text;
  EXPECT_EQ(idle.body["error"]["code"], "machine_not_running");
  EXPECT_EQ(idle.body["error"]["message"], "sandbox idle is stopped; start it before connecting");
  EXPECT_EQ(idle.body["error"]["retryable"], false);

  // Another user's sandbox is no sandbox at all to demo, whatever the request.
  auto res = client().Post("/_dev/machines?user=alice", R"({"name":"theirs"})", "application/json");
  // res is false when no response came, so it is tested before status is read.
  ASSERT_TRUE(res && res->status == 201);
  const std::pair<std::string, std::string> theirs[] = {
      {"GET", "/v1/machines/theirs/connection-info"},
      {"POST", "/v1/machines/theirs/connections"},
      {"POST", "/v1/machines/theirs/ssh-tokens"},
      {"GET", "/v1/machines/theirs/ssh-tokens"},
      {"DELETE", "/v1/machines/theirs/ssh-tokens"},
  };
  for (const auto& [method, path] : theirs) {
    SCOPED_TRACE(method + " " + path);
    auto a = send(method, path, method == "POST" ? body : "", newKey());
    EXPECT_EQ(a.status, 404) << a.text;
    EXPECT_EQ(a.body["error"]["code"], "not_found");
    EXPECT_EQ(a.body["error"]["message"], "no such sandbox");
  }
  // web is running here and still has no line: a running sandbox gets a principal only once
  // something has been issued for it.
  EXPECT_EQ(readFile(dataPath() + "/sshd/principals"), "");
}

TEST_F(Access, SshTokensAreIssuedListedAndRevoked) {
  ASSERT_NO_FATAL_FAILURE(startFake(kWithSshd));
  // A suspended sandbox is enough for a token, whereas the stopped one above was refused a
  // certificate. These POSTs also go without an idempotency key.
  std::string id = devMachine({{"name", "web"}, {"state", "suspended"}})["id"];
  auto a = send("POST", "/v1/machines/web/ssh-tokens", R"({"name":"ci","ttlSeconds":3600})");
  ASSERT_EQ(a.status, 201) << a.text;
  std::string tokenId = a.body["id"], token = a.body["token"];
  // Two separate values: the ID appears in URLs, in the list and in the certificate's principal,
  // while the token names the directory that holds the key files.
  EXPECT_TRUE(std::regex_match(tokenId, std::regex("sst_[a-z2-7]{16}"))) << tokenId;
  EXPECT_TRUE(std::regex_match(token, std::regex("svt_[a-z2-7]{32}"))) << token;
  int port = send("GET", "/v1/machines/web/connection-info").body["port"];
  std::string user = expectedLoginUser();
  std::string tokenDir = dataPath() + "/ssh-tokens/" + token;
  // The command must work without the user's own SSH setup. IdentitiesOnly keeps ssh from offering
  // other keys held by an agent, strict checking accepts only hosts that the token's known_hosts
  // vouches for, and UpdateHostKeys=no stops ssh from adding to that file.
  std::string ssh = fmt::format(
      "ssh -i {0}/id_ed25519 -o IdentitiesOnly=yes -o UserKnownHostsFile={0}/known_hosts "
      "-o StrictHostKeyChecking=yes -o UpdateHostKeys=no -p {1}",
      tokenDir, port);
  // mosh wraps the same ssh command. Without mosh-server the key is left out altogether, not sent
  // empty.
  std::string mosh = std::filesystem::exists("/usr/bin/mosh-server")
                         ? fmt::format(R"("moshCommand":"mosh '--ssh={}' {}@127.0.0.1",)", ssh, user)
                         : "";
  TempDir dir;
  EXPECT_EQ(a.text,
            fmt::format(R"({{"name":"ci","id":"{}","machineId":"{}","host":"127.0.0.1","port":{},)"
                        R"("token":"{}","command":"{} {}@127.0.0.1",{})"
                        R"("expiresAt":"2025-06-01T13:00:00Z","hostKeyFingerprint":"{}"}})",
                        tokenId, id, port, token, ssh, user, mosh,
                        fingerprint(dir, dataPath() + "/sshd/host_ed25519-cert.pub")));
  // The files the line names: the key, its certificate and a known-hosts line trusting the
  // host authority, each for the owner's eyes only.
  for (const char* name : {"id_ed25519", "id_ed25519-cert.pub", "known_hosts"}) {
    // The mask drops the file type bits and leaves the permissions. ssh ignores a private key that
    // others can read, so 0600 is needed for the command to work.
    struct stat st{};
    ASSERT_EQ(stat((tokenDir + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // The brackets are how known_hosts writes a host with a port of its own, and @cert-authority
  // makes the key vouch for host certificates instead of being a host key itself.
  EXPECT_EQ(readFile(tokenDir + "/known_hosts"),
            fmt::format("@cert-authority [127.0.0.1]:{} {}\n", port,
                        keyBody(dataPath() + "/ssh-ca/host_ca.pub")));
  auto shown = runTool(dir, {"ssh-keygen", "-L", "-f", tokenDir + "/id_ed25519-cert.pub"});
  EXPECT_NE(shown.out.find("Valid: from 2025-06-01T12:00:00 to 2025-06-01T13:00:00\n"),
            std::string::npos)
      << shown.out;
  // A connection certificate names the login user and the sandbox here; this one names the token,
  // so access can be given or withdrawn token by token.
  EXPECT_NE(shown.out.find("        Principals: \n                token-" + tokenId + "\n"),
            std::string::npos)
      << shown.out;

  // A paused sandbox gets its token, but sshd lets it in only once the sandbox runs.
  EXPECT_EQ(readFile(dataPath() + "/sshd/principals"), "");
  // An empty body means all defaults: no name, and 604800 seconds, which is seven days, from June
  // 1 to June 8.
  auto second = send("POST", "/v1/machines/web/ssh-tokens", "");
  ASSERT_EQ(second.status, 201) << second.text;
  EXPECT_EQ(second.body["expiresAt"], "2025-06-08T12:00:00Z");
  EXPECT_EQ(second.body["name"], "");

  // Tokens are listed in the order issued, without the token itself or its command. revokedAt is
  // absent, not null, until a token is revoked.
  EXPECT_EQ(send("GET", "/v1/machines/web/ssh-tokens").text,
            fmt::format(R"({{"tokens":[{{"id":"{}","name":"ci","createdAt":"2025-06-01T12:00:00Z",)"
                        R"("expiresAt":"2025-06-01T13:00:00Z"}},{{"id":"{}","name":"",)"
                        R"("createdAt":"2025-06-01T12:00:00Z","expiresAt":"2025-06-08T12:00:00Z"}}]}})",
                        tokenId, second.body["id"].get<std::string>()));

  // Moves the clock off 12:00:00 so that revokedAt can be told from createdAt.
  clock().advance("1m");
  auto one = send("DELETE", "/v1/machines/web/ssh-tokens/" + tokenId);
  EXPECT_EQ(one.status, 204) << one.text;
  // Revoking deletes the key, certificate and known-hosts line together with their directory.
  EXPECT_FALSE(std::filesystem::exists(tokenDir));
  auto listed = send("GET", "/v1/machines/web/ssh-tokens").body["tokens"];
  // A revoked token stays in the list at its old place, so index 0 is still ci.
  EXPECT_EQ(listed[0]["revokedAt"], "2025-06-01T12:01:00Z");
  EXPECT_FALSE(listed[1].contains("revokedAt"));
  // Revoking all counts only the tokens this request revoked.
  EXPECT_EQ(send("DELETE", "/v1/machines/web/ssh-tokens").text, R"({"revoked":1})");
  // ci was revoked on its own before, which left one token for the first call and none for this
  // one. Having nothing to revoke is no error.
  EXPECT_EQ(send("DELETE", "/v1/machines/web/ssh-tokens").text, R"({"revoked":0})");
  auto unknown = send("DELETE", "/v1/machines/web/ssh-tokens/sst_nope");
  EXPECT_EQ(unknown.status, 404) << unknown.text;
  EXPECT_EQ(unknown.body["error"]["message"], "no such SSH token");

  // The default is 7 days and the limit 30, so 2592001 is one second too many.
  const std::pair<int, std::string> lifetimes[] = {
      {-5, "ttlSeconds -5 is out of range: want 0 (the default, 604800) or 1 to 2592000"},
      {2592001, "ttlSeconds 2592001 is out of range: want 0 (the default, 604800) or 1 to 2592000"},
  };
  for (const auto& [ttl, message] : lifetimes) {
    auto bad = send("POST", "/v1/machines/web/ssh-tokens", json{{"ttlSeconds", ttl}}.dump());
    EXPECT_EQ(bad.status, 400) << bad.text;
    EXPECT_EQ(bad.body["error"]["message"], "invalid SSH token request: " + message);
  }
  // Still two: the refused requests added no token, and revoking removed none from the list.
  EXPECT_EQ(send("GET", "/v1/machines/web/ssh-tokens").body["tokens"].size(), 2u);
}

TEST_F(Access, WithoutSshdTheStartSaysSoAndEveryCallStillAnswers) {
  // What the devserver says on start, for no sshd asked for and for one that is not there.
  const std::pair<std::string, std::string> starts[] = {
      {"none", "no sshd (--sshd none)"},
      {"/nonexistent/sshd", "no sshd at /nonexistent/sshd (install openssh-server)"},
  };
  for (const auto& [sshd, why] : starts) {
    SCOPED_TRACE(sshd);
    int out[2], err[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    auto pid = spawnProcess({kDevserverBin, "--sshd", sshd}, std::nullopt,
                            {.out = out[1], .err = err[1]});
    // With the parent's write ends closed, a devserver that dies early gives end of file to the
    // reads below instead of leaving them to wait out the 20 seconds.
    close(out[1]);
    close(err[1]);
    ASSERT_TRUE(pid) << pid.error().message();
    // Each stream has its own pipe, so a line written early waits there and the order of these two
    // reads does not matter.
    std::string said = readUntil(err[0], "\n", std::chrono::seconds(20));
    std::string listening = readUntil(out[0], "\n", std::chrono::seconds(20));
    // The process is stopped and waited for, and the pipes closed, before the next ASSERT, which
    // could leave the test at once. Exit status 0 shows that SIGTERM is handled as a normal stop.
    kill(*pid, SIGTERM);
    EXPECT_EQ(waitProcess(*pid, std::chrono::seconds(20)), 0);
    close(out[0]);
    close(err[0]);
    std::smatch port;
    // The port differs from run to run, so it is taken from the message and put into the expected
    // text. The match points into said, which therefore has to stay unchanged while port is used.
    ASSERT_TRUE(std::regex_search(said, port, std::regex("127\\.0\\.0\\.1:([0-9]+)\n$"))) << said;
    EXPECT_EQ(said, fmt::format("skelvane-devserver: {}: SSH logins will not work; the access "
                                "endpoints still answer, naming 127.0.0.1:{}\n",
                                why, port[1].str()));
    EXPECT_TRUE(listening.starts_with("skelvane-devserver listening on http://127.0.0.1:"))
        << listening;
  }

  ASSERT_NO_FATAL_FAILURE(start({"--sshd", "none"}));
  std::string id = devMachine({{"name", "web"}})["id"];
  auto info = send("GET", "/v1/machines/web/connection-info");
  ASSERT_EQ(info.status, 200) << info.text;
  // The key is present with an empty list, so a client can tell that no way in is offered.
  EXPECT_EQ(info.body["capabilities"], json::array());
  TempDir dir;
  std::string key = makeKey(dir, "id");
  auto c = send("POST", "/v1/machines/web/connections",
                json{{"publicKey", keyBody(key + ".pub")}}.dump(), newKey());
  ASSERT_EQ(c.status, 201) << c.text;
  EXPECT_EQ(c.body["port"], info.body["port"]);
  auto t = send("POST", "/v1/machines/web/ssh-tokens", "{}");
  ASSERT_EQ(t.status, 201) << t.text;
  EXPECT_EQ(t.body["port"], info.body["port"]);
  // The port named is held but nothing answers on it.
  writeFile(key + "-cert.pub", c.body["certificate"].get<std::string>() + "\n");
  // BatchMode makes ssh fail instead of asking for anything, so the test cannot hang at a prompt.
  // ssh finds the certificate by itself, because it lies beside the key under the key's name plus
  // -cert.pub.
  auto login = runTool(dir, {"ssh", "-o", "BatchMode=yes", "-i", key, "-p",
                             std::to_string(info.body["port"].get<int>()),
                             c.body["username"].get<std::string>() + "@127.0.0.1", "true"});
  // ssh uses 255 for its own errors; had the login worked, the status would be that of the remote
  // command true, which is 0.
  EXPECT_EQ(login.status, 255);
  EXPECT_NE(login.err.find("Connection refused"), std::string::npos) << login.err;
}

}  // namespace
}  // namespace sv::e2e
