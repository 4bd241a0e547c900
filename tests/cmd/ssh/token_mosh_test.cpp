/*
 * Drives the `ssh-token` and `mosh` commands in process against a scripted HTTP server, and tests
 * the duration parser and shell quoting on their own. A command test first queues answers by
 * method and path, then runs the command line and compares exit status, stdout, stderr and the
 * requests the server saw. Status 1 means the service or the machine's state stood in the way, and
 * 2 means wrong use, with the usage text after the message. mosh itself is not started: MoshTest
 * replaces the exec hook with one that records the argument list.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "cmd/skelvane/frame/help.h"
#include "cmd/skelvane/ssh/ssh.h"
#include "tests/cmd/service_test.h"
#include "tests/e2e/temp_dir.h"

namespace skelvane {
namespace {

using testing::ScriptedServer;
using testing::TestApp;

// The machine is asked for as "box" but answers with the ID "m_box", and the follow-up requests
// are scripted under that ID, so they match only if the command uses the ID it got back. `extra`
// is spliced in before the closing brace and must start with a comma.
std::string tokenMachine(const std::string& state, const std::string& extra = "") {
  return R"({"id":"m_box","name":"box","state":")" + state + R"(","runtime":{"ready":true})" +
         extra + "}";
}

// A token valid until 2026-06-16T10:13:20Z, 19:13 local time; mosh is left out when empty.
std::string token(const std::string& moshCommand = "mosh --ssh='ssh -p 22' sst_x@ssh.test") {
  // The optional piece carries its own trailing comma, so the JSON stays valid when the key is
  // left out altogether.
  return R"({"name":"","id":"t_1","machineId":"m_box","host":"ssh.test","port":22,)"
         R"("token":"sst_x","command":"ssh -p 22 sst_x@ssh.test",)" +
         (moshCommand.empty() ? std::string() : R"("moshCommand":")" + moshCommand + R"(",)") +
         R"("expiresAt":"2026-06-16T10:13:20Z","hostKeyFingerprint":"SHA256:fp"})";
}

// Expected on stderr, which leaves the command alone on stdout for scripts to capture.
const std::string kAdvice =
    "Paste it into any terminal: no skelvane CLI or SSH key needed. It works until 2026-06-16 "
    "19:13;\nanyone with it can open a shell in box. Revoke: skelvane ssh-token --revoke box\n";

struct SSHTokenTest : testing::ServiceTest {};

TEST_F(SSHTokenTest, PrintsTheCommandAndAdvice) {
  srv.answer("GET /v1/machines/box", 200, tokenMachine("running"));
  srv.answer("POST /v1/machines/m_box/ssh-tokens", 201, token());
  EXPECT_EQ(t.run({"ssh-token", "box"}), 0);
  EXPECT_EQ(t.out.str(), "ssh -p 22 sst_x@ssh.test\n");
  EXPECT_EQ(t.err.str(), kAdvice);
  // Without `--ttl` the request names no lifetime at all, so the choice is left to the server.
  EXPECT_EQ(srv.seen().back().body, "{}");
}

// A suspended machine still gets its token and exit status 0; the hint about starting it comes
// after the usual advice. The flag stands before the name here and after it in the next test, as
// both orders must work.
TEST_F(SSHTokenTest, APausedSandboxGetsTheStartAdviceToo) {
  srv.answer("GET /v1/machines/box", 200, tokenMachine("suspended"));
  srv.answer("POST /v1/machines/m_box/ssh-tokens", 201, token());
  EXPECT_EQ(t.run({"ssh-token", "--mosh", "box"}), 0);
  EXPECT_EQ(t.out.str(), "mosh --ssh='ssh -p 22' sst_x@ssh.test\n");
  EXPECT_EQ(t.err.str(),
            kAdvice + "box is paused; start it before connecting: skelvane start box\n");
}

// The token is issued, but the answer has no mosh command. The run must then fail with an empty
// stdout and not fall back to printing the ssh line.
TEST_F(SSHTokenTest, MoshWithoutRelay) {
  srv.answer("GET /v1/machines/box", 200, tokenMachine("running"));
  srv.answer("POST /v1/machines/m_box/ssh-tokens", 201, token(""));
  EXPECT_EQ(t.run({"ssh-token", "box", "--mosh"}), 1);
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(), "skelvane: this server does not relay mosh\n");
}

// JSON shows the whole token, mosh or not.
TEST_F(SSHTokenTest, JSON) {
  srv.answer("GET /v1/machines/box", 200, tokenMachine("running"));
  srv.answer("POST /v1/machines/m_box/ssh-tokens", 201, token(""));
  // The same answer that fails above succeeds with `--json`, because the token is shown as it
  // came: fields in the server's order, no entry for the absent mosh command, and no advice on
  // stderr.
  EXPECT_EQ(t.run({"ssh-token", "box", "--mosh", "--json"}), 0);
  EXPECT_EQ(t.out.str(),
            "{\n"
            "  \"name\": \"\",\n"
            "  \"id\": \"t_1\",\n"
            "  \"machineId\": \"m_box\",\n"
            "  \"host\": \"ssh.test\",\n"
            "  \"port\": 22,\n"
            "  \"token\": \"sst_x\",\n"
            "  \"command\": \"ssh -p 22 sst_x@ssh.test\",\n"
            "  \"expiresAt\": \"2026-06-16T10:13:20Z\",\n"
            "  \"hostKeyFingerprint\": \"SHA256:fp\"\n"
            "}\n");
  EXPECT_EQ(t.err.str(), "");
}

TEST_F(SSHTokenTest, Revoke) {
  srv.answer("GET /v1/machines/box", 200, tokenMachine("running"));
  srv.answer("DELETE /v1/machines/m_box/ssh-tokens", 200, R"({"revoked":3})");
  EXPECT_EQ(t.run({"ssh-token", "--revoke", "box"}), 0);
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(), "Revoked 3 SSH token(s) of box.\n");

  // Revoking works on a stopped machine too, and having nothing to revoke is still a success.
  srv.answer("GET /v1/machines/box", 200, tokenMachine("stopped"));
  srv.answer("DELETE /v1/machines/m_box/ssh-tokens", 200, R"({"revoked":0})");
  // A second app starts with empty streams, so the checks below see this run's output alone.
  TestApp j;
  j.signInTo(srv.url());
  EXPECT_EQ(j.run({"ssh-token", "box", "--revoke", "--json"}), 0);
  EXPECT_EQ(j.out.str(), "{\n  \"revoked\": 0\n}\n");
  EXPECT_EQ(j.err.str(), "");
}

// Lifetimes are checked before the sandbox is looked up; what passes is sent in whole seconds.
TEST_F(SSHTokenTest, Lifetimes) {
  // Hours may have a fraction (1.5h is 5400 seconds) but days may not. Fractions of a second are
  // cut, so 1.9s is sent as 1, while 500ms is below the one-second minimum. The upper limit is
  // tested before the cut: 720h1ns is one nanosecond over 30 days and is refused, although it
  // would round down to the permitted 2592000.
  const struct {
    std::string ttl;
    int64_t seconds;  // 0: refused
  } cases[] = {
      {"7d", 604800}, {"30d", 2592000}, {"+2d", 172800}, {"1s", 1},
      {"90m", 5400},  {"1.5h", 5400},   {"1h30m", 5400}, {"1.9s", 1},
      {"31d", 0},     {"0d", 0},        {"0s", 0},       {"0", 0},
      {"-1h", 0},     {"500ms", 0},     {"x", 0},        {"1.5d", 0},
      {"d", 0},       {"-1d", 0},       {"720h1ns", 0},  {"99999999999999999999d", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ttl);
    TestApp run;
    run.signInTo(srv.url());
    if (c.seconds > 0) {
      srv.answer("GET /v1/machines/box", 200, tokenMachine("running"));
      srv.answer("POST /v1/machines/m_box/ssh-tokens", 201, token());
      EXPECT_EQ(run.run({"ssh-token", "box", "--ttl", c.ttl}), 0) << run.err.str();
      // The token request comes after the lookup, so it is the last one seen.
      EXPECT_EQ(srv.seen().back().body, R"({"ttlSeconds":)" + std::to_string(c.seconds) + "}");
    } else {
      // The server is shared by all cases and has already seen requests from the accepted ones, so
      // a refusal is shown by an unchanged count, not by an empty list.
      const size_t before = srv.seen().size();
      EXPECT_EQ(run.run({"ssh-token", "box", "--ttl", c.ttl}), 2);
      EXPECT_EQ(run.err.str(), "skelvane: ssh-token: invalid --ttl \"" + c.ttl +
                                   "\" (1s to 30d, for example 1h, 24h, 7d)\n" + globalUsage());
      EXPECT_EQ(srv.seen().size(), before);
    }
  }
}

TEST_F(SSHTokenTest, WrongUse) {
  // No answers are queued, since each of these must fail on its arguments alone. That is why the
  // first case can name a machine the server does not know.
  const struct {
    std::vector<std::string> args;
    std::string msg;
  } cases[] = {
      {{"ssh-token", "nosuchbox", "--revoke", "--ttl", "1h"},
       "ssh-token: --ttl and --revoke do not go together"},
      {{"ssh-token"}, "ssh-token: missing sandbox ID or name"},
      {{"ssh-token", "a", "b"}, "ssh-token: unexpected arguments: b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    TestApp run;
    run.signInTo(srv.url());
    EXPECT_EQ(run.run(c.args), 2);
    EXPECT_EQ(run.err.str(), "skelvane: " + c.msg + "\n" + globalUsage());
  }
  EXPECT_TRUE(srv.seen().empty());
}

// The printed line is pasted into a shell: one line, nothing a terminal acts on.
TEST_F(SSHTokenTest, ALineThatIsNotOneLineIsRefused) {
  // The arguments go into the JSON text unescaped, so a control character has to be written as a
  // JSON escape. "\\n" in the source becomes a backslash and an n in the answer, and turns into a
  // real newline only when the client parses it.
  auto withCommand = [](const std::string& command, const std::string& mosh) {
    return R"({"id":"t_1","machineId":"m_box","host":"ssh.test","port":22,"token":"sst_x",)"
           R"("command":")" +
           command + R"(","moshCommand":")" + mosh + R"(","expiresAt":"2026-06-16T10:13:20Z"})";
  };
  const std::string good = "ssh -p 22 sst_x@ssh.test";
  // The last control character, U+009B, starts a terminal sequence just as ESC [ does, but is
  // encoded in UTF-8 as two bytes above 0x7F, so a check for bytes below 0x20 alone would miss it.
  // `field` is the JSON name the error must give.
  const struct {
    std::string answer;
    bool mosh;
    std::string field;
  } cases[] = {
      {withCommand(good + "\\ntouch pwned", good), false, "command"},
      {withCommand(good + "\\r", good), false, "command"},
      {withCommand(good + "\\u001b]0;title\\u0007", good), false, "command"},
      {withCommand(good + "\\u0000; touch pwned", good), false, "command"},
      {withCommand(good + "\\ttouch", good), false, "command"},
      {withCommand(good + "\\u009b2J", good), false, "command"},
      {withCommand(good, "mosh sst_x@ssh.test\\ntouch pwned"), true, "moshCommand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    srv.answer("GET /v1/machines/box", 200, tokenMachine("running"));
    srv.answer("POST /v1/machines/m_box/ssh-tokens", 201, c.answer);
    std::vector<std::string> args = {"ssh-token", "box"};
    if (c.mosh) args.push_back("--mosh");
    auto r = runFresh(args);
    EXPECT_EQ(r.status, 1);
    // Nothing may reach stdout, not even the harmless start of the line.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "skelvane: server returned an invalid connection (" + c.field + ")\n");
  }
}

// A whole number of days is turned into hours, and other text is read as a duration with units,
// such as 1h30m. Negative values parse here, though `--ttl` refuses them, so range limits are not
// this function's job. The twenty-digit number does not fit 64 bits and must fail, not wrap.
TEST(ParseDays, Forms) {
  using namespace std::chrono_literals;
  EXPECT_EQ(parseDays("2d").value(), 48h);
  EXPECT_EQ(parseDays("-2d").value(), -48h);
  EXPECT_EQ(parseDays("1h30m").value(), 90min);
  EXPECT_EQ(parseDays("5µs").value(), 5us);
  for (const char* bad : {"", "d", "1.5d", "2 d", "0x2d", "1_0d", "1w", "99999999999999999999d"}) {
    EXPECT_FALSE(parseDays(bad)) << bad;
  }
}

// Words made only of plain characters stay bare; others go in single quotes, where the shell
// expands nothing. A single quote inside closes the quoting, adds an escaped quote and opens it
// again, so it's becomes 'it'\''s'. The empty word becomes '' because it would otherwise vanish
// from the command line.
TEST(ShellQuote, Words) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"/a b/k", "'/a b/k'"},
      {"dev@10.0.0.1:22", "dev@10.0.0.1:22"},
      {"-p", "-p"},
      {"a=b,c%d+e/f_g.h", "a=b,c%d+e/f_g.h"},
      {"$HOME", "'$HOME'"},
      {"a\"b", "'a\"b'"},
      {"naïve", "'naïve'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuote(c.in), c.want) << c.in;
}

// A certificate for m_box's endpoint [box.sandbox.test]:2222.
const std::string kConnection =
    R"({"id":"c_1","machineId":"m_box","transport":"direct","host":"box.sandbox.test",)"
    R"("port":2222,"username":"dev","certificate":"ssh-ed25519-cert-v01@openssh.com AAAA",)"
    R"("expiresAt":"2026-06-09T11:13:20Z","hostTrust":{"type":"ssh-cert-authority",)"
    R"("publicKey":"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA=","principals":null}})";

struct MoshTest : testing::ServiceTest {
  sv::e2e::TempDir tmp;
  // One argument list for each time the command reached the exec step; it stays empty when the
  // command gave up earlier.
  std::vector<std::vector<std::string>> handedOver;
  std::string dir;

  // Not the framework's SetUp hook: each test calls it itself, because the name of the state
  // directory is part of what is tested. `dir` ends in a slash so that file names can be appended
  // directly.
  void setUp(const std::string& sub) {
    dir = tmp.file(sub) + "/ssh/";
    t.a.configDir = tmp.file(sub);
    t.a.sshBinary = "/usr/bin/ssh";
    t.a.moshBinary = "/usr/bin/mosh";
    // The default-constructed error stands for success, so the command goes on to return 0.
    t.a.execSSH = [this](const std::string& path, const std::vector<std::string>& argv) {
      EXPECT_EQ(path, argv.at(0));
      handedOver.push_back(argv);
      return sv::Error();
    };
  }
};

TEST_F(MoshTest, RunsMoshWithTheSSHCommandLine) {
  setUp("state");
  srv.answer("GET /v1/machines/box", 200, tokenMachine("running"));
  srv.answer("POST /v1/machines/m_box/connections", 201, kConnection);
  EXPECT_EQ(t.run({"mosh", "box", "--", "htop"}), 0) << t.err.str();
  ASSERT_EQ(handedOver.size(), 1u);
  // The whole ssh command line travels as one argument. The paths appear unquoted, which holds as
  // long as the temporary directory's own path needs no quoting.
  EXPECT_EQ(handedOver[0], (std::vector<std::string>{
                               "/usr/bin/mosh",
                               "--ssh=/usr/bin/ssh -p 2222 -i " + dir +
                                   "id_ed25519 -o IdentitiesOnly=yes -o CertificateFile=" + dir +
                                   "m_box-cert.pub -o UserKnownHostsFile=" + dir +
                                   "known_hosts -o StrictHostKeyChecking=yes -o UpdateHostKeys=no",
                               "dev@box.sandbox.test", "--", "htop"}));
}

// The space in "my state" calls for two layers in the `-o` options. ssh splits such values at
// spaces, so the path gets double quotes for ssh, and then the whole word gets single quotes for
// the shell. `-i` takes its path whole and needs only the shell's quotes.
TEST_F(MoshTest, QuotesForTheShellWhatSSHQuotesForItself) {
  setUp("my state");
  srv.answer("GET /v1/machines/box", 200, tokenMachine("running"));
  srv.answer("POST /v1/machines/m_box/connections", 201, kConnection);
  EXPECT_EQ(t.run({"mosh", "box"}), 0) << t.err.str();
  ASSERT_EQ(handedOver.size(), 1u);
  EXPECT_EQ(handedOver[0],
            (std::vector<std::string>{
                "/usr/bin/mosh",
                "--ssh=/usr/bin/ssh -p 2222 -i '" + dir +
                    "id_ed25519' -o IdentitiesOnly=yes -o 'CertificateFile=\"" + dir +
                    "m_box-cert.pub\"' -o 'UserKnownHostsFile=\"" + dir +
                    "known_hosts\"' -o StrictHostKeyChecking=yes -o UpdateHostKeys=no",
                "dev@box.sandbox.test"}));
}

// mosh takes the last --ssh it is given and reads options anywhere: the service's words
// reach it only checked, never inside --ssh.
TEST_F(MoshTest, HostileUsersAndHostsRunNothing) {
  auto withEndpoint = [](const std::string& host, const std::string& user) {
    return R"({"id":"c_1","machineId":"m_box","host":")" + host +
           R"(","port":2222,)"
           R"("username":")" +
           user +
           R"(","certificate":"ssh-ed25519-cert-v01@openssh.com AAAA",)"
           R"("expiresAt":"2026-06-09T11:13:20Z","hostTrust":{"publicKey":)"
           R"("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA="}})";
  };
  // User and host are joined into one word, so the first username would give `--ssh=touch pwned
  // #@box.sandbox.test`, which mosh would read as an option. The host is checked by itself, even
  // though "dev@" in front would hide its leading dashes.
  const struct {
    std::string answer;
    std::string field;
  } cases[] = {
      {withEndpoint("box.sandbox.test", "--ssh=touch pwned #"), "username"},
      {withEndpoint("box.sandbox.test", "-oProxyCommand=touch pwned"), "username"},
      {withEndpoint("box.sandbox.test", "dev -- touch"), "username"},
      {withEndpoint("--ssh=touch", "dev"), "host"},
      {withEndpoint("box.sandbox.test'", "dev"), "host"},
  };
  setUp("state");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    srv.answer("GET /v1/machines/box", 200, tokenMachine("running"));
    srv.answer("POST /v1/machines/m_box/connections", 201, c.answer);
    // One app serves all cases, so the last message must be cleared first. The recorded commands
    // are left to add up, which lets the single check after the loop cover every case.
    t.err.str("");
    EXPECT_EQ(t.run({"mosh", "box"}), 1);
    EXPECT_EQ(t.err.str(), "skelvane: server returned an invalid connection (" + c.field + ")\n");
  }
  EXPECT_TRUE(handedOver.empty());
}

TEST_F(MoshTest, AutoPausedSandboxesConnectStoppedOnesDoNot) {
  setUp("state");
  srv.answer("GET /v1/machines/box", 200, tokenMachine("stopped"));
  EXPECT_EQ(t.run({"mosh", "box"}), 1);
  EXPECT_EQ(t.err.str(), "skelvane: sandbox box is stopped; run `skelvane start box`\n");
  EXPECT_TRUE(handedOver.empty());

  // A suspended machine that carries `autoSuspendedAt` connects without being started by hand
  // first.
  srv.answer("GET /v1/machines/box", 200,
             tokenMachine("suspended", R"(,"autoSuspendedAt":"2026-06-09T10:00:00Z")"));
  srv.answer("POST /v1/machines/m_box/connections", 201, kConnection);
  // The remote command is accepted without a `--` before it.
  EXPECT_EQ(t.run({"mosh", "box", "uptime"}), 0);
  ASSERT_EQ(handedOver.size(), 1u);
  EXPECT_EQ(handedOver[0].back(), "uptime");
}

// Without mosh nothing is asked of the service; it is looked up in PATH.
TEST_F(MoshTest, FindingMosh) {
  setUp("state");
  // Drops the path given by setUp, which forces the search through PATH. Neither directory listed
  // there exists yet, and the search must pass over them.
  t.a.moshBinary.clear();
  t.env["PATH"] = tmp.file("none") + ":" + tmp.file("bin");
  EXPECT_EQ(t.run({"mosh", "box"}), 1);
  EXPECT_EQ(t.err.str(),
            "skelvane: mosh not found; install it (macOS: brew install mosh; Debian/Ubuntu: sudo "
            "apt install mosh)\n");
  EXPECT_TRUE(srv.seen().empty());

  ASSERT_EQ(mkdir(tmp.file("bin").c_str(), 0700), 0);
  std::ofstream(tmp.file("bin/mosh")) << "#!/bin/sh\n";
  // A new file is created without execute permission, so having the right name is not enough to be
  // found.
  EXPECT_FALSE(findMosh(t.a));  // not executable yet
  ASSERT_EQ(chmod(tmp.file("bin/mosh").c_str(), 0755), 0);
  auto found = findMosh(t.a);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, tmp.file("bin/mosh"));
}

TEST_F(MoshTest, WithoutASandbox) {
  setUp("state");
  // The `--` only ends the options and is not taken for a machine's name.
  EXPECT_EQ(t.run({"mosh", "--"}), 2);
  EXPECT_EQ(t.err.str(), "skelvane: missing sandbox ID or name\n" + globalUsage());
}

}  // namespace
}  // namespace skelvane
