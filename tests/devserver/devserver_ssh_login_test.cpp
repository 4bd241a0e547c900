// Logins with real OpenSSH and nothing of skelvane: certificates and token command lines
// from the devserver get into the sandbox's home through its sshd, exit statuses pass
// through, and stopping a sandbox or revoking a token shuts the door and ends the sessions.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/devserver/sandbox_changes_fixture.h"
#include "tests/e2e/ssh_tools.h"

namespace sv::e2e {
namespace {

using nlohmann::json;

// What a login needs: the key with its certificate beside it, and a known-hosts file that
// trusts the devserver's host authority for the endpoint.
struct Login {
  std::string grant;  // the connection ID the certificate was issued under
  std::string key;
  std::string knownHosts;
  std::string user;
  int port = 0;
};

class SshLogin : public SandboxChangesTest {
 protected:
  void SetUp() override {
    if (!haveSshd())
      GTEST_SKIP() << "no sshd at /usr/sbin/sshd, so no login can be tried; install "
                      "openssh-server (scripts/install-deps.sh test)";
    ASSERT_NO_FATAL_FAILURE(start(kWithSshd));
  }

  // A certificate from the devserver for a fresh key of dir's, for sandbox.
  Login certify(const std::string& sandbox, const std::string& name = "id") {
    Login l;
    l.key = makeKey(dir_, name);
    auto a = send("POST", "/v1/machines/" + sandbox + "/connections",
                  json{{"publicKey", keyBody(l.key + ".pub")}}.dump(), newKey());
    EXPECT_EQ(a.status, 201) << a.text;
    if (a.status != 201) return l;
    std::ofstream(l.key + "-cert.pub") << a.body["certificate"].get<std::string>() << "\n";
    l.grant = a.body["id"];
    l.knownHosts = dir_.file(name + "_known_hosts");
    l.port = a.body["port"];
    l.user = a.body["username"];
    std::ofstream(l.knownHosts) << fmt::format("@cert-authority [127.0.0.1]:{} {}\n", l.port,
                                               a.body["hostTrust"]["publicKey"].get<std::string>());
    return l;
  }

  std::vector<std::string> sshArgs(const Login& l, const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"ssh",
                                     "-o",
                                     "StrictHostKeyChecking=yes",
                                     "-o",
                                     "UserKnownHostsFile=" + l.knownHosts,
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "IdentitiesOnly=yes",
                                     "-i",
                                     l.key,
                                     "-p",
                                     std::to_string(l.port),
                                     l.user + "@127.0.0.1"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }

  CommandResult ssh(const Login& l, const std::vector<std::string>& command) {
    return runTool(dir_, sshArgs(l, command));
  }

  std::string home(const std::string& id) const {
    return dataPath() + "/machines/" + id + "/data/home/demo";
  }

  void change(const std::string& sandbox, const std::string& verb) {
    auto op = send("POST", "/v1/machines/" + sandbox + "/" + verb, "", newKey());
    ASSERT_EQ(op.status, 202) << op.text;
    EXPECT_EQ(waitDone(op.body["id"])["state"], "succeeded");
  }

  // Starts argv in the background with its output on a pipe, and waits until it has
  // written ready: the session is up.
  pid_t startSession(const std::vector<std::string>& argv, int& out) {
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    auto pid = spawnProcess(argv,
                            std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir_.path()},
                            {.out = p[1]});
    close(p[1]);
    out = p[0];
    EXPECT_TRUE(pid) << pid.error().message();
    if (!pid) return -1;
    std::string seen = readUntil(out, "ready", std::chrono::seconds(20));
    EXPECT_NE(seen.find("ready"), std::string::npos) << seen;
    return *pid;
  }

  // send() as the operator ops.
  Answer asOps(const std::string& method, const std::string& path, const std::string& body = "") {
    auto res = client().Post("/_dev/login", R"({"login":"ops"})", "application/json");
    EXPECT_TRUE(res && res->status == 200);
    std::string demo = token_;
    token_ = json::parse(res->body)["accessToken"];
    auto a = send(method, path, body);
    token_ = demo;
    return a;
  }

  TempDir dir_;
};

TEST_F(SshLogin, CertificateFromTheDevserverLogsInWithPlainSsh) {
  std::string id = devMachine({{"name", "web"}})["id"];
  Login l = certify("web");
  EXPECT_EQ(l.user, expectedLoginUser());

  auto hello = ssh(l, {"echo", "hello"});
  EXPECT_EQ(hello.status, 0) << hello.err;
  EXPECT_EQ(hello.out, "hello\n");
  // The remote status comes back as ssh's own.
  EXPECT_EQ(ssh(l, {"exit 7"}).status, 7);
  // The session starts in the sandbox's home, as the login account, never as root.
  const passwd* account = getpwnam(l.user.c_str());
  ASSERT_NE(account, nullptr) << l.user;
  EXPECT_NE(account->pw_uid, 0u);
  auto where = ssh(l, {"pwd; echo $HOME; id -un; id -u"});
  EXPECT_EQ(where.out, fmt::format("{0}\n{0}\n{1}\n{2}\n", home(id), l.user, account->pw_uid));
  // What a session writes stays in the sandbox's files.
  EXPECT_EQ(ssh(l, {"echo kept > note.txt"}).status, 0);
  std::ifstream note(home(id) + "/note.txt");
  std::string line;
  std::getline(note, line);
  EXPECT_EQ(line, "kept");
}

TEST_F(SshLogin, OnlyCertificatesOfTheDevserverForARunningSandboxGetIn) {
  std::string a = devMachine({{"name", "a"}})["id"];
  std::string b = devMachine({{"name", "b"}})["id"];
  Login la = certify("a", "ka"), lb = certify("b", "kb");
  // Each certificate leads into its own sandbox.
  EXPECT_EQ(ssh(la, {"pwd"}).out, home(a) + "\n");
  EXPECT_EQ(ssh(lb, {"pwd"}).out, home(b) + "\n");

  // A certificate of another authority, naming the same principals, is refused; so is the
  // bare key.
  makeKey(dir_, "rogue_ca");
  Login rogue = la;
  rogue.key = makeKey(dir_, "rogue");
  auto signedByRogue =
      runTool(dir_, {"ssh-keygen", "-q", "-s", dir_.file("rogue_ca"), "-I", "rogue", "-n",
                     fmt::format("{},sandbox-{}", la.user, a), rogue.key + ".pub"});
  ASSERT_EQ(signedByRogue.status, 0) << signedByRogue.err;
  auto refused = ssh(rogue, {"echo", "in"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
  std::remove((la.key + "-cert.pub").c_str());
  EXPECT_EQ(ssh(la, {"echo", "in"}).status, 255);

  // A stopped sandbox lets nobody in; the other one still does, and b again once started.
  ASSERT_NO_FATAL_FAILURE(change("b", "stop"));
  auto stopped = ssh(lb, {"echo", "in"});
  EXPECT_EQ(stopped.status, 255);
  EXPECT_EQ(stopped.out, "");
  Login la2 = certify("a", "ka2");
  EXPECT_EQ(ssh(la2, {"echo", "in"}).out, "in\n");
  ASSERT_NO_FATAL_FAILURE(change("b", "start"));
  EXPECT_EQ(ssh(lb, {"echo", "in"}).out, "in\n");
}

TEST_F(SshLogin, StoppingTheSandboxEndsItsSessions) {
  devMachine({{"name", "web"}});
  Login l = certify("web");
  int out = -1;
  pid_t session = startSession(sshArgs(l, {"echo ready; sleep 120"}), out);
  ASSERT_GT(session, 0);
  ASSERT_NO_FATAL_FAILURE(change("web", "stop"));
  bool timedOut = false;
  int status = waitProcess(session, std::chrono::seconds(60), &timedOut);
  close(out);
  EXPECT_FALSE(timedOut) << "the session outlived its sandbox";
  EXPECT_EQ(status, 255);
}

TEST_F(SshLogin, TokenLineWorksInAPlainShellUntilRevoked) {
  devMachine({{"name", "web"}});
  auto t = send("POST", "/v1/machines/web/ssh-tokens", "{}");
  ASSERT_EQ(t.status, 201) << t.text;
  std::string line = t.body["command"];
  auto shell = [&](const std::string& remote) {
    return runTool(dir_, {"/bin/sh", "-c", line + " " + remote});
  };
  auto hello = shell("echo hello");
  EXPECT_EQ(hello.status, 0) << hello.err;
  EXPECT_EQ(hello.out, "hello\n");
  EXPECT_EQ(shell("'exit 3'").status, 3);

  int out = -1;
  pid_t session = startSession({"/bin/sh", "-c", line + " 'echo ready; sleep 120'"}, out);
  ASSERT_GT(session, 0);
  EXPECT_EQ(send("DELETE", "/v1/machines/web/ssh-tokens").text, R"({"revoked":1})");
  bool timedOut = false;
  int status = waitProcess(session, std::chrono::seconds(60), &timedOut);
  close(out);
  EXPECT_FALSE(timedOut) << "the session outlived its token";
  EXPECT_EQ(status, 255);
  auto after = shell("echo hello");
  EXPECT_EQ(after.status, 255);
  EXPECT_EQ(after.out, "");
}

TEST_F(SshLogin, OperatorsSeeLiveSessionsAndCloseThem) {
  std::string id = devMachine({{"name", "web"}})["id"];
  Login l = certify("web");
  int out = -1;
  pid_t session = startSession(sshArgs(l, {"echo ready; sleep 120"}), out);
  ASSERT_GT(session, 0);

  auto list = asOps("GET", "/v1/admin/connections");
  ASSERT_EQ(list.status, 200) << list.text;
  ASSERT_EQ(list.body["connections"].size(), 1u) << list.text;
  json c = list.body["connections"][0];
  EXPECT_EQ(c["grantId"], l.grant);
  EXPECT_EQ(c["machineId"], id);
  EXPECT_EQ(c["machineName"], "web");
  EXPECT_EQ(c["ownerId"], 1);
  EXPECT_EQ(c["ownerLogin"], "demo");
  EXPECT_TRUE(c["remoteAddr"].get<std::string>().starts_with("127.0.0.1:")) << c;
  EXPECT_GT(c["bytesIn"].get<int64_t>(), 0) << c;
  EXPECT_TRUE(c["id"].get<std::string>().starts_with("ssh_")) << c;

  EXPECT_EQ(asOps("DELETE", "/v1/admin/connections/" + c["id"].get<std::string>()).status, 204);
  bool timedOut = false;
  int status = waitProcess(session, std::chrono::seconds(60), &timedOut);
  close(out);
  EXPECT_FALSE(timedOut) << "the session outlived its closing";
  EXPECT_EQ(status, 255);
  EXPECT_EQ(asOps("GET", "/v1/admin/connections").text, R"({"connections":[]})");

  // Pausing the sandbox for an operator counts the sessions it ends.
  session = startSession(sshArgs(l, {"echo ready; sleep 120"}), out);
  ASSERT_GT(session, 0);
  auto pause = asOps("POST", "/v1/admin/machines/" + id + "/suspend", "{}");
  EXPECT_EQ(pause.body["connectionsClosed"], 1) << pause.text;
  waitProcess(session, std::chrono::seconds(60), &timedOut);
  close(out);
  EXPECT_FALSE(timedOut) << "the session outlived its sandbox";
}

}  // namespace
}  // namespace sv::e2e
