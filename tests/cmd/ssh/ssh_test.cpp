#include "cmd/skelvane/ssh/ssh.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/skelvane/frame/help.h"
#include "tests/cmd/service_test.h"
#include "tests/e2e/temp_dir.h"
#include "tests/read_file.h"

namespace skelvane {
namespace {

using sv::testutil::readFile;
using testing::ScriptedServer;

const std::string kSSH = "/opt/openssh/bin/ssh";
const std::string kCAKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA= ca@service";

// A sandbox record; extra is spliced in before the closing brace.
std::string machine(const std::string& state, const std::string& extra = "") {
  return R"({"id":"m_box","name":"box","state":")" + state + R"(","runtime":{"ready":true})" +
         extra + "}";
}

// A certificate for m_box's endpoint, valid until 2026-06-09T11:13:20.5Z, an hour and a half
// second after the test clock.
// The strings go into the JSON as they are, escapes included.
std::string connection(const std::string& host = "box.sandbox.test", int64_t port = 2222,
                       const std::string& user = "dev",
                       const std::string& certificate = "ssh-ed25519-cert-v01@openssh.com AAAAcert",
                       const std::string& caKey = kCAKey) {
  return R"({"id":"c_1","machineId":"m_box","transport":"direct","host":")" + host +
         R"(","port":)" + std::to_string(port) + R"(,"username":")" + user +
         R"(","certificate":")" + certificate +
         R"(","expiresAt":"2026-06-09T11:13:20.5Z","hostTrust":{"type":"ssh-cert-authority",)"
         R"("publicKey":")" +
         caKey + R"(","principals":["box"]}})";
}

// One run of the program against the scripted service, with a state directory of its own
// and the hand-over captured instead of run.
struct Session {
  sv::e2e::TempDir tmp;
  testing::TestApp t;
  std::string dir;
  std::vector<std::vector<std::string>> handedOver;

  explicit Session(ScriptedServer& srv, const std::string& sub = "state") {
    dir = tmp.file(sub);
    t.signInTo(srv.url());
    t.a.configDir = dir;
    t.a.sshBinary = kSSH;
    t.a.execSSH = [this](const std::string& path, const std::vector<std::string>& argv) {
      EXPECT_EQ(path, argv.at(0));
      handedOver.push_back(argv);
      return sv::Error();
    };
  }
  int run(const std::vector<std::string>& args) { return t.run(args); }
  std::string ssh(const std::string& name) const { return dir + "/ssh/" + name; }
};

struct SSHCommandTest : testing::ServiceTest {
  void scriptBox(const std::string& m = machine("running"), const std::string& c = connection()) {
    srv.answer("GET /v1/machines/box", 200, m);
    if (!c.empty()) srv.answer("POST /v1/machines/m_box/connections", 201, c);
  }
};

TEST_F(SSHCommandTest, HandsSSHTheWholeCommandLine) {
  scriptBox();
  Session s(srv);
  EXPECT_EQ(s.run({"ssh", "box", "--", "uname", "-a"}), 0);
  EXPECT_EQ(s.t.err.str(), "");
  EXPECT_EQ(s.t.out.str(), "");
  ASSERT_EQ(s.handedOver.size(), 1u);
  EXPECT_EQ(s.handedOver[0], (std::vector<std::string>{
                                 kSSH,
                                 "-p",
                                 "2222",
                                 "-i",
                                 s.ssh("id_ed25519"),
                                 "-o",
                                 "IdentitiesOnly=yes",
                                 "-o",
                                 "CertificateFile=" + s.ssh("m_box-cert.pub"),
                                 "-o",
                                 "UserKnownHostsFile=" + s.ssh("known_hosts"),
                                 "-o",
                                 "StrictHostKeyChecking=yes",
                                 "-o",
                                 "UpdateHostKeys=no",
                                 "-l",
                                 "dev",
                                 "box.sandbox.test",
                                 "uname",
                                 "-a",
                             }));
  // The files it points at are there.
  EXPECT_EQ(readFile(s.ssh("m_box-cert.pub")), "ssh-ed25519-cert-v01@openssh.com AAAAcert\n");
  EXPECT_EQ(readFile(s.ssh("known_hosts")),
            "@cert-authority [box.sandbox.test]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA=\n");
  EXPECT_NE(readFile(s.ssh("id_ed25519")), "");
}

// The command's own flags come before the sandbox; everything after it is ssh's.
TEST_F(SSHCommandTest, ArgumentsAfterTheSandboxBelongToSSH) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> extra;
    std::string body;  // the certificate request, after the public key
  } cases[] = {
      {{"ssh", "box", "--", "uname", "-a"}, {"uname", "-a"}, ""},
      {{"ssh", "box", "uname", "-a"}, {"uname", "-a"}, ""},
      {{"ssh", "--", "box"}, {}, ""},
      {{"ssh", "box"}, {}, ""},
      {{"ssh", "box", "--ttl", "60"}, {"--ttl", "60"}, ""},
      {{"ssh", "--ttl", "60", "box", "-v"}, {"-v"}, R"(,"ttlSeconds":60)"},
      {{"ssh", "--ttl=60", "--", "box", "--", "--", "x"}, {"--", "x"}, R"(,"ttlSeconds":60)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    scriptBox();
    Session s(srv);
    EXPECT_EQ(s.run(c.args), 0) << s.t.err.str();
    ASSERT_EQ(s.handedOver.size(), 1u);
    const auto& argv = s.handedOver[0];
    ASSERT_GE(argv.size(), 18u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 15, argv.begin() + 18),
              (std::vector<std::string>{"-l", "dev", "box.sandbox.test"}));
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 18, argv.end()), c.extra);
    const std::string body = srv.seen().back().body;
    EXPECT_TRUE(body.ends_with("\"" + c.body + "}")) << body;
  }
}

TEST_F(SSHCommandTest, WithoutASandboxItIsAUsageError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ssh"}, {"ssh", "--"}, {"ssh", "--ttl", "5", "--"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Session s(srv);
    EXPECT_EQ(s.run(args), 2);
    EXPECT_EQ(s.t.err.str(), "skelvane: missing sandbox ID or name\n" + globalUsage());
    EXPECT_TRUE(s.handedOver.empty());
  }
  EXPECT_TRUE(srv.seen().empty());
}

// Only a running sandbox, or one that paused itself for being idle, is connected to; the
// others fail before any certificate is asked for.
TEST_F(SSHCommandTest, RunningCheck) {
  const std::string autoPaused = R"(,"autoSuspendedAt":"2026-06-09T10:00:00Z")";
  const struct {
    std::string machine;
    std::string err;  // empty: it connects
  } cases[] = {
      {machine("stopped"), "skelvane: sandbox box is stopped; run `skelvane start box`\n"},
      {machine("suspended"), "skelvane: sandbox box is paused; run `skelvane start box`\n"},
      {machine("error"), "skelvane: sandbox box is failed; run `skelvane start box`\n"},
      {machine("starting"), "skelvane: sandbox box is starting; run `skelvane start box`\n"},
      {machine("stopped", autoPaused),
       "skelvane: sandbox box is stopped; run `skelvane start box`\n"},
      {machine("suspended", autoPaused), ""},
      {machine("suspending", autoPaused), ""},
      {machine("resuming", autoPaused), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    scriptBox(c.machine, c.err.empty() ? connection() : "");
    Session s(srv);
    EXPECT_EQ(s.run({"ssh", "box"}), c.err.empty() ? 0 : 1);
    EXPECT_EQ(s.t.err.str(), c.err);
    EXPECT_EQ(s.handedOver.size(), c.err.empty() ? 1u : 0u);
  }
}

// A sandbox that paused itself gets a new certificate even when a cached one would do.
TEST_F(SSHCommandTest, AnAutoPausedSandboxGetsAFreshCertificate) {
  Session s(srv);
  scriptBox();
  ASSERT_EQ(s.run({"ssh", "box"}), 0) << s.t.err.str();
  srv.answer("GET /v1/machines/box", 200, machine("running"));
  ASSERT_EQ(s.run({"ssh", "box"}), 0) << s.t.err.str();  // from the cache
  scriptBox(machine("suspended", R"(,"autoSuspendedAt":"2026-06-09T10:00:00Z")"));
  ASSERT_EQ(s.run({"ssh", "box"}), 0) << s.t.err.str();
  size_t requests = 0;
  for (const auto& seen : srv.seen()) requests += seen.method == "POST";
  EXPECT_EQ(requests, 2u);
  EXPECT_EQ(s.handedOver.size(), 3u);
}

TEST_F(SSHCommandTest, PathsWithBlanksAreQuotedInsideOptions) {
  scriptBox(machine("running"), connection("10.0.0.9", 0, "me"));
  Session s(srv, "my state");
  ASSERT_EQ(s.run({"ssh", "box"}), 0) << s.t.err.str();
  ASSERT_EQ(s.handedOver.size(), 1u);
  const auto& argv = s.handedOver[0];
  ASSERT_EQ(argv.size(), 18u);
  EXPECT_EQ(argv[2], "22");
  EXPECT_EQ(argv[4], s.ssh("id_ed25519"));
  EXPECT_EQ(argv[8], "CertificateFile=\"" + s.ssh("m_box-cert.pub") + "\"");
  EXPECT_EQ(argv[10], "UserKnownHostsFile=\"" + s.ssh("known_hosts") + "\"");
  EXPECT_EQ(argv[16], "me");
  EXPECT_EQ(argv[17], "10.0.0.9");
  EXPECT_EQ(readFile(s.ssh("known_hosts")),
            "@cert-authority 10.0.0.9 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA=\n");
}

TEST_F(SSHCommandTest, ServiceErrorsEndTheCommand) {
  scriptBox(machine("running"), "");
  srv.answer("POST /v1/machines/m_box/connections", 409,
             R"({"error":{"code":"machine_not_running","message":"box is not running"}})");
  Session s(srv);
  EXPECT_EQ(s.run({"ssh", "box"}), 1);
  EXPECT_EQ(s.t.err.str(),
            "skelvane: error machine_not_running: box is not running\n"
            "hint: start it with `skelvane start <sandbox>`\n");
  EXPECT_TRUE(s.handedOver.empty());
}

bool fileThere(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Answers that would put an option, a directive, a trust line or a pattern of the service's
// choosing in front of ssh: nothing runs and nothing is written.
TEST_F(SSHCommandTest, HostileConnectionAnswersRunNothing) {
  const std::string host = "box.sandbox.test", user = "dev",
                    cert = "ssh-ed25519-cert-v01@openssh.com AAAAcert";
  const std::string label63(63, 'a');
  const struct {
    const char* name;
    std::string answer;
    std::string field;
  } cases[] = {
      {"user as an ssh option", connection(host, 22, "-oProxyCommand=touch pwned"), "username"},
      {"user as a mosh option", connection(host, 22, "--ssh=touch pwned #"), "username"},
      {"user with a host", connection(host, 22, "-oProxyCommand=x@evil.test"), "username"},
      {"user with a line feed", connection(host, 22, "dev\\nx"), "username"},
      {"user of 65 bytes", connection(host, 22, std::string(65, 'u')), "username"},
      {"host as an option", connection("-oProxyCommand=touch", 22), "host"},
      {"host adding a trust line",
       connection("box.test\\n@cert-authority * ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA="), "host"},
      {"host as a pattern list", connection("127.0.0.2,*"), "host"},
      {"host as a negated pattern", connection("!box.test"), "host"},
      {"host with ESC", connection("box\\u001b[31m.test"), "host"},
      {"host with NUL", connection("::1\\u0000x"), "host"},
      {"host with a user", connection("dev@box.test"), "host"},
      {"host with a blank", connection("box.test x"), "host"},
      {"host with a slash", connection("box.test/x"), "host"},
      {"bracketed IPv6", connection("[::1]"), "host"},
      {"address out of range", connection("999.1.1.1"), "host"},
      {"host of 255 bytes", connection(label63 + "." + label63 + "." + label63 + "." + label63),
       "host"},
      {"port 70000", connection(host, 70000), "port"},
      {"port -1", connection(host, -1), "port"},
      {"port 2^40", connection(host, int64_t{1} << 40), "port"},
      {"certificate over two lines",
       connection(host, 22, user, cert + "\\nssh-ed25519-cert-v01@openssh.com AAAAcert"),
       "certificate"},
      {"certificate of an unknown type", connection(host, 22, user, "ssh-evil AAAAcert"),
       "certificate"},
      {"plain key as certificate", connection(host, 22, user, "ssh-ed25519 AAAAcert"),
       "certificate"},
      {"certificate not base64",
       connection(host, 22, user, "ssh-ed25519-cert-v01@openssh.com AAAA!x"), "certificate"},
      {"authority over two lines",
       connection(host, 22, user, cert,
                  "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA=\\n@cert-authority * ssh-ed25519 "
                  "AAAAC3NzaC1lZDI1NTE5AAAAICA="),
       "hostTrust.publicKey"},
      {"authority with ESC", connection(host, 22, user, cert, kCAKey + "\\u001b]0;x\\u0007"),
       "hostTrust.publicKey"},
      {"authority as a certificate", connection(host, 22, user, cert, cert), "hostTrust.publicKey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptBox(machine("running"), c.answer);
    Session s(srv);
    EXPECT_EQ(s.run({"ssh", "box"}), 1);
    EXPECT_EQ(s.t.err.str(), "skelvane: server returned an invalid connection (" + c.field + ")\n");
    EXPECT_TRUE(s.handedOver.empty());
    EXPECT_FALSE(fileThere(s.ssh("m_box-cert.pub")));
    EXPECT_FALSE(fileThere(s.ssh("m_box-cert.json")));
    EXPECT_FALSE(fileThere(s.ssh("known_hosts")));
  }
}

// The ID names files and, without a user from the service, is the user; one that cannot be
// either is refused before a certificate is asked for.
TEST_F(SSHCommandTest, HostileSandboxIDsRunNothing) {
  const struct {
    std::string id;  // as JSON text
    std::string err;
  } cases[] = {
      {"../../x", R"(sandbox ID "../../x" cannot name a file)"},
      {"box *", R"(sandbox ID "box *" cannot name a file)"},
      {"m_box\\nx", R"(sandbox ID "m_box\nx" cannot name a file)"},
      {"-oProxyCommand=touch pwned",
       R"(sandbox ID "-oProxyCommand=touch pwned" cannot name a file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    srv.answer("GET /v1/machines/box", 200,
               R"({"id":")" + c.id + R"(","name":"box","state":"running"})");
    Session s(srv);
    EXPECT_EQ(s.run({"ssh", "box"}), 1);
    EXPECT_EQ(s.t.err.str(), "skelvane: " + c.err + "\n");
    EXPECT_TRUE(s.handedOver.empty());
  }
  // A file name, but no login: the service gave no user, so the ID would be the user.
  srv.answer("GET /v1/machines/box", 200,
             R"({"id":"-oProxyCommand","name":"box","state":"running"})");
  srv.answer("POST /v1/machines/-oProxyCommand/connections", 201,
             connection("box.sandbox.test", 22, ""));
  Session s(srv);
  EXPECT_EQ(s.run({"ssh", "box"}), 1);
  EXPECT_EQ(s.t.err.str(), "skelvane: server returned an invalid connection (username)\n");
  EXPECT_TRUE(s.handedOver.empty());
  EXPECT_FALSE(fileThere(s.ssh("known_hosts")));
}

// A record cached by an older run, before its words were checked, is asked for anew.
TEST_F(SSHCommandTest, AHostileCachedRecordIsNotUsed) {
  Session s(srv);
  scriptBox();
  ASSERT_EQ(s.run({"ssh", "box"}), 0) << s.t.err.str();
  const std::string meta = readFile(s.ssh("m_box-cert.json"));
  const size_t at = meta.find("\"box.sandbox.test\"");
  ASSERT_NE(at, std::string::npos) << meta;
  std::ofstream(s.ssh("m_box-cert.json"))
      << meta.substr(0, at) << "\"127.0.0.2,*\"" << meta.substr(at + 18);
  scriptBox();
  ASSERT_EQ(s.run({"ssh", "box"}), 0) << s.t.err.str();
  ASSERT_EQ(s.handedOver.size(), 2u);
  EXPECT_EQ(s.handedOver[1][17], "box.sandbox.test");
  EXPECT_EQ(readFile(s.ssh("known_hosts")),
            "@cert-authority [box.sandbox.test]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA=\n");
}

TEST(SSHConfigArg, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(sshConfigArg("/home/a/.config/skelvane/ssh/known_hosts"),
            "/home/a/.config/skelvane/ssh/known_hosts");
  EXPECT_EQ(sshConfigArg("/a b/k"), "\"/a b/k\"");
  EXPECT_EQ(sshConfigArg("/a\tb/k"), "\"/a\tb/k\"");
  EXPECT_EQ(sshConfigArg("/it's/k"), "\"/it's/k\"");
  EXPECT_EQ(sshConfigArg("/a\"b/k"), "/a\"b/k");
}

TEST(SSHTarget, Shapes) {
  auto t = sshTarget({"box", "--", "--", "x"});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ref, "box");
  EXPECT_EQ(t->extra, (std::vector<std::string>{"--", "x"}));
  EXPECT_FALSE(sshTarget({}));
  EXPECT_FALSE(sshTarget({"--", "box"}));
}

// The hand-over replaces the process: what was printed before reaches the output, the
// program's exit status and signals are the process's own, and our descriptors are not
// passed on.
TEST(ExecSSH, BecomesTheProgram) {
  const struct {
    std::string script;
    bool signalled;
    int status;
  } cases[] = {
      {"echo after; exit 7", false, 7},
      {"echo after", false, 0},
      {"echo after; kill -INT $$", true, SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const int leaked = open("/dev/null", O_RDONLY);
      std::cout << "before ";
      std::printf("stdio ");
      const std::string script =
          "[ -e /proc/self/fd/" + std::to_string(leaked) + " ] && exit 99; " + c.script;
      execSSH("/bin/sh", {"/bin/sh", "-c", script});
      _exit(100);
    }
    close(out[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    close(out[0]);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_EQ(got, "before stdio after\n");
    if (c.signalled) {
      ASSERT_TRUE(WIFSIGNALED(ws));
      EXPECT_EQ(WTERMSIG(ws), c.status);
    } else {
      ASSERT_TRUE(WIFEXITED(ws));
      EXPECT_EQ(WEXITSTATUS(ws), c.status);
    }
  }
}

TEST(ExecSSH, AProgramThatCannotStartIsAnError) {
  sv::Error e = execSSH("/nonexistent/ssh", {"/nonexistent/ssh", "-V"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "exec /nonexistent/ssh: no such file or directory");
}

struct SSHCertTest : SSHCommandTest {};

TEST_F(SSHCertTest, RenewsAndSaysWhere) {
  Session s(srv);
  scriptBox();
  ASSERT_EQ(s.run({"ssh", "box"}), 0);
  // Always a new certificate, even with a good one cached; flags anywhere.
  scriptBox();
  EXPECT_EQ(s.run({"ssh-cert", "box", "--ttl", "120"}), 0);
  EXPECT_EQ(s.t.out.str(), s.ssh("m_box-cert.pub") + " (expires 2026-06-09T20:13:20+09:00)\n");
  EXPECT_EQ(s.t.err.str(), "");
  EXPECT_TRUE(srv.seen().back().body.ends_with(R"(,"ttlSeconds":120})"));
  EXPECT_EQ(s.handedOver.size(), 1u);  // the ssh run only
}

TEST_F(SSHCertTest, WrongUseAndStoppedSandboxes) {
  {
    Session s(srv);
    EXPECT_EQ(s.run({"ssh-cert"}), 2);
    EXPECT_EQ(s.t.err.str(), "skelvane: ssh-cert: missing sandbox ID or name\n" + globalUsage());
  }
  {
    Session s(srv);
    EXPECT_EQ(s.run({"ssh-cert", "a", "b", "c"}), 2);
    EXPECT_EQ(s.t.err.str(), "skelvane: ssh-cert: unexpected arguments: b c\n" + globalUsage());
  }
  scriptBox(machine("stopped"), "");
  Session s(srv);
  EXPECT_EQ(s.run({"ssh-cert", "box"}), 1);
  EXPECT_EQ(s.t.err.str(), "skelvane: sandbox box is stopped; run `skelvane start box`\n");
  EXPECT_EQ(s.t.out.str(), "");
}

struct SSHConfigTest : SSHCommandTest {
  const std::string info =
      R"({"machineId":"m_box","transport":"direct","host":"box.sandbox.test","port":2222,)"
      R"("username":"dev","hostTrust":{"type":"ssh-cert-authority","publicKey":")" +
      kCAKey + R"(","principals":null},"capabilities":[]})";

  static std::string block(const Session& s, bool quoted) {
    auto q = [&](const std::string& p) { return quoted ? "\"" + p + "\"" : p; };
    return "Host skelvane-box\n"
           "  HostName box.sandbox.test\n"
           "  Port 2222\n"
           "  User dev\n"
           "  IdentityFile " +
           q(s.ssh("id_ed25519")) +
           "\n"
           "  CertificateFile " +
           q(s.ssh("m_box-cert.pub")) +
           "\n"
           "  IdentitiesOnly yes\n"
           "  UserKnownHostsFile " +
           q(s.ssh("known_hosts")) +
           "\n"
           "  StrictHostKeyChecking yes\n"
           "  UpdateHostKeys no\n";
  }
};

TEST_F(SSHConfigTest, PrintsTheBlock) {
  srv.answer("GET /v1/machines/box", 200, machine("running"));
  srv.answer("GET /v1/machines/m_box/connection-info", 200, info);
  srv.answer("POST /v1/machines/m_box/connections", 201, connection());
  Session s(srv, "a dir");
  EXPECT_EQ(s.run({"ssh-config", "box"}), 0) << s.t.err.str();
  EXPECT_EQ(s.t.out.str(),
            "# skelvane sandbox box\n"
            "# Certificate expires 2026-06-09T20:13:20+09:00.\n"
            "# The certificate is short-lived; refresh it with: skelvane ssh-cert box\n" +
                block(s, true));
  EXPECT_EQ(s.t.err.str(), "");
  EXPECT_TRUE(s.handedOver.empty());
}

// Without a certificate the block is still printed, with the reason in its note, and the
// host authority is trusted already.
TEST_F(SSHConfigTest, WithoutACertificate) {
  srv.answer("GET /v1/machines/box", 200, machine("suspended"));
  srv.answer("GET /v1/machines/m_box/connection-info", 200, info);
  srv.answer("POST /v1/machines/m_box/connections", 409,
             R"({"error":{"code":"machine_not_running","message":"box is paused"}})");
  Session s(srv);
  EXPECT_EQ(s.run({"ssh-config", "box"}), 0) << s.t.err.str();
  EXPECT_EQ(s.t.out.str(),
            "# skelvane sandbox box\n"
            "# No certificate yet (machine_not_running: box is paused).\n"
            "# The certificate is short-lived; refresh it with: skelvane ssh-cert box\n" +
                block(s, false));
  EXPECT_EQ(readFile(s.ssh("known_hosts")),
            "@cert-authority [box.sandbox.test]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA=\n");
  EXPECT_NE(readFile(s.ssh("id_ed25519.pub")), "");
}

TEST_F(SSHConfigTest, ServiceErrorOfTheEndpointEndsIt) {
  srv.answer("GET /v1/machines/box", 200, machine("running"));
  srv.answer("GET /v1/machines/m_box/connection-info", 404,
             R"({"error":{"code":"not_found","message":"no endpoint"}})");
  Session s(srv);
  EXPECT_EQ(s.run({"ssh-config", "box"}), 1);
  EXPECT_EQ(s.t.err.str(), "skelvane: error not_found: no endpoint\n");
  EXPECT_EQ(s.t.out.str(), "");
}

// The block goes into the user's ssh config: no value of the service's may add a directive,
// a pattern or a trust line.
TEST_F(SSHConfigTest, HostileEndpointsPrintAndWriteNothing) {
  auto infoWith = [](const std::string& host, int64_t port, const std::string& user,
                     const std::string& caKey) {
    return R"({"machineId":"m_box","transport":"direct","host":")" + host + R"(","port":)" +
           std::to_string(port) + R"(,"username":")" + user +
           R"(","hostTrust":{"type":"ssh-cert-authority","publicKey":")" + caKey + R"("}})";
  };
  const std::string host = "box.sandbox.test";
  const struct {
    std::string info;
    std::string field;
  } cases[] = {
      {infoWith("127.0.0.2\\n  ProxyCommand touch pwned #", 22, "dev", kCAKey), "host"},
      {infoWith("127.0.0.2,*", 22, "dev", kCAKey), "host"},
      {infoWith("", 22, "dev", kCAKey), "host"},
      {infoWith(host, 65536, "dev", kCAKey), "port"},
      {infoWith(host, 22, "dev\\nProxyCommand touch pwned", kCAKey), "username"},
      {infoWith(host, 22, "dev", ""), "hostTrust.publicKey"},
      {infoWith(host, 22, "dev", "ssh-ed25519 AAAA\\n* ssh-ed25519 AAAA"), "hostTrust.publicKey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    srv.answer("GET /v1/machines/box", 200, machine("running"));
    srv.answer("GET /v1/machines/m_box/connection-info", 200, c.info);
    Session s(srv);
    EXPECT_EQ(s.run({"ssh-config", "box"}), 1);
    EXPECT_EQ(s.t.err.str(), "skelvane: server returned an invalid connection (" + c.field + ")\n");
    EXPECT_EQ(s.t.out.str(), "");
    EXPECT_FALSE(fileThere(s.ssh("known_hosts")));
  }
  srv.answer("GET /v1/machines/box", 200, R"({"id":"../../x","name":"box","state":"running"})");
  Session s(srv);
  EXPECT_EQ(s.run({"ssh-config", "box"}), 1);
  EXPECT_EQ(s.t.err.str(), "skelvane: sandbox ID \"../../x\" cannot name a file\n");
  EXPECT_EQ(s.t.out.str(), "");
}

// A name that cannot be a Host alias (it would match other hosts or end the line) gives way
// to the ID, in the block and in its comments.
TEST_F(SSHConfigTest, ANameThatCannotBeAnAliasGivesWayToTheID) {
  const struct {
    std::string json;   // the name as JSON text
    std::string shown;  // as the note shows it
  } cases[] = {
      {"box *", R"("box *")"},
      {"box\\n  ProxyCommand touch pwned", R"("box\n  ProxyCommand touch pwned")"},
      {"!box", R"("!box")"},
      {"b?x", R"("b?x")"},
      {"box\\u001b[2J", R"("box\x1b[2J")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    srv.answer("GET /v1/machines/m_box", 200,
               R"({"id":"m_box","name":")" + c.json + R"(","state":"running"})");
    srv.answer("GET /v1/machines/m_box/connection-info", 200, info);
    srv.answer("POST /v1/machines/m_box/connections", 201, connection());
    Session s(srv);
    EXPECT_EQ(s.run({"ssh-config", "m_box"}), 0) << s.t.err.str();
    std::string block = SSHConfigTest::block(s, false);
    block.replace(block.find("skelvane-box"), 12, "skelvane-m_box");
    EXPECT_EQ(s.t.out.str(),
              "# skelvane sandbox m_box\n"
              "# Certificate expires 2026-06-09T20:13:20+09:00.\n"
              "# The certificate is short-lived; refresh it with: skelvane ssh-cert m_box\n" +
                  block);
    EXPECT_EQ(s.t.err.str(), "Note: the name " + c.shown +
                                 " cannot be an ssh Host alias; the block uses the ID m_box.\n");
  }
}

// The reason a certificate is missing is the service's text; it stays inside its comment.
TEST_F(SSHConfigTest, TheNoteStaysOneComment) {
  srv.answer("GET /v1/machines/box", 200, machine("running"));
  srv.answer("GET /v1/machines/m_box/connection-info", 200, info);
  srv.answer("POST /v1/machines/m_box/connections", 409,
             R"({"error":{"code":"machine_not_running",)"
             R"("message":"paused\nProxyCommand touch pwned\tx"}})");
  Session s(srv);
  EXPECT_EQ(s.run({"ssh-config", "box"}), 0) << s.t.err.str();
  EXPECT_EQ(s.t.out.str(),
            "# skelvane sandbox box\n"
            "# No certificate yet (machine_not_running: paused\\nProxyCommand touch pwned\\tx).\n"
            "# The certificate is short-lived; refresh it with: skelvane ssh-cert box\n" +
                block(s, false));
}

TEST(SSHConfigBlock, EmptyNameUserAndPort) {
  const sshPaths p{"/s/ssh"};
  EXPECT_EQ(sshConfigBlock(p, "", "m_x", "10.0.0.1", 0, ""),
            "Host skelvane-m_x\n"
            "  HostName 10.0.0.1\n"
            "  Port 22\n"
            "  User m_x\n"
            "  IdentityFile /s/ssh/id_ed25519\n"
            "  CertificateFile /s/ssh/m_x-cert.pub\n"
            "  IdentitiesOnly yes\n"
            "  UserKnownHostsFile /s/ssh/known_hosts\n"
            "  StrictHostKeyChecking yes\n"
            "  UpdateHostKeys no\n");
}

}  // namespace
}  // namespace skelvane
