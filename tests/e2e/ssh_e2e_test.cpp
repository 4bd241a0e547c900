// The real program with real OpenSSH and mosh against the real devserver and its sshd:
// sessions, certificates kept and renewed, known hosts repaired, config blocks and token
// lines that work without the program, and mosh at a terminal.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_fixture.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/ssh_tools.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"

namespace sv::e2e {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so its absence shows up in the caller's
// comparison and not here.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so a
// private file of mode 0100600 answers 0600. When stat fails the test is marked failed and the
// answer is 0, as st starts zeroed.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class SshE2E : public ProgramE2E {
 protected:
  // A skip in SetUp keeps googletest from running the test body, so no test here meets a devserver
  // that lacks its sshd.
  void SetUp() override {
    if (!haveSshd())
      GTEST_SKIP() << "no sshd at /usr/sbin/sshd, so no session can be opened; install "
                      "openssh-server (scripts/install-deps.sh test)";
    startWith(kWithSshd);
  }

  std::string sshDir() const { return state_.path() + "/skelvane/ssh"; }
};

TEST_F(SshE2E, SshRunsTheCommandInTheSandboxAndPassesItsStatusThrough) {
  const std::string id = addMachine("web");

  auto hello = run({"ssh", "web", "--", "echo", "hello"});
  EXPECT_EQ(hello.status, 0) << hello.err;
  EXPECT_EQ(hello.out, "hello\n");

  // Without "--" the words after the sandbox are ssh's all the same, flags included; ssh
  // joins them for the remote shell.
  auto three = run({"ssh", "web", "sh", "-c", "'exit 3'"});
  // The inner single quotes have to reach the remote shell. Joined, the words read sh -c 'exit 3',
  // which ends with 3; without the quotes the 3 would become the inner shell's $0 and the status
  // would be 0.
  EXPECT_EQ(three.status, 3) << three.err;
  auto pwd = run({"ssh", "web", "pwd"});
  EXPECT_EQ(pwd.status, 0) << pwd.err;
  // Only the tail is compared, because the devserver's data directory in front of it differs from
  // run to run.
  EXPECT_TRUE(pwd.out.ends_with("/machines/" + id + "/data/home/demo\n")) << pwd.out;

  // OpenSSH refuses a private key that others can read, so these modes are part of what makes the
  // sessions work.
  EXPECT_EQ(modeOf(sshDir()), 0700u);
  EXPECT_EQ(modeOf(sshDir() + "/id_ed25519"), 0600u);
  EXPECT_EQ(modeOf(sshDir() + "/id_ed25519.pub"), 0644u);
  EXPECT_EQ(modeOf(sshDir() + "/known_hosts"), 0600u);
  // The key is one OpenSSH itself reads: its public half comes back from the private file.
  auto pub = tool({"ssh-keygen", "-y", "-f", sshDir() + "/id_ed25519"});
  EXPECT_EQ(pub.status, 0) << pub.err;
  // Only the key type and the base64 body are compared; a trailing comment may differ between the
  // two without the keys differing.
  std::istringstream want(slurp(sshDir() + "/id_ed25519.pub")), got(pub.out);
  std::string wantType, wantBody, gotType, gotBody;
  want >> wantType >> wantBody;
  got >> gotType >> gotBody;
  EXPECT_EQ(gotType + " " + gotBody, wantType + " " + wantBody);
}

TEST_F(SshE2E, CertificateIsKeptUntilRenewedAndSshCertAlwaysRenews) {
  const std::string id = addMachine("web");
  const std::string connections = "/v1/machines/" + id + "/connections";

  ASSERT_EQ(run({"ssh", "web", "true"}).status, 0);
  // The second session must find the certificate the first one kept, so two sessions make a single
  // connection request.
  ASSERT_EQ(run({"ssh", "web", "true"}).status, 0);
  EXPECT_EQ(requests("POST", connections), 1);

  auto cert = run({"ssh-cert", "web"});
  EXPECT_EQ(cert.status, 0) << cert.err;
  const std::string certFile = sshDir() + "/" + id + "-cert.pub";
  // The text stops after the century of the year, so the check does not depend on the day the test
  // runs.
  EXPECT_TRUE(cert.out.starts_with(certFile + " (expires 20")) << cert.out;
  EXPECT_TRUE(cert.out.ends_with("Z)\n")) << cert.out;
  EXPECT_EQ(requests("POST", connections), 2);
  // The renewed certificate is the one the next session uses, without asking again.
  auto inspect = tool({"ssh-keygen", "-L", "-f", certFile});
  EXPECT_EQ(inspect.status, 0) << inspect.err;
  EXPECT_NE(inspect.out.find("Principals:"), std::string::npos) << inspect.out;
  ASSERT_EQ(run({"ssh", "web", "true"}).status, 0);
  EXPECT_EQ(requests("POST", connections), 2);
}

TEST_F(SshE2E, KnownHostsIsRepairedAndOtherLinesKeptWhole) {
  addMachine("web");
  ASSERT_EQ(run({"ssh", "web", "true"}).status, 0);
  const std::string file = sshDir() + "/known_hosts";
  const std::string authority = slurp(file);
  ASSERT_TRUE(authority.starts_with("@cert-authority [127.0.0.1]:")) << authority;
  const std::string pattern = authority.substr(16, authority.find(' ', 16) - 16);

  // A stale authority for the same endpoint, another host's key and a line over 64 KiB.
  const std::string other = "other.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOtherHostKey";
  const std::string longLine = "# " + std::string(70 * 1024, 'x');
  // Opening the stream truncates the file, and the temporary is destroyed at the end of the
  // statement, so everything is on disk before the program runs. The correct authority is missing
  // from it on purpose.
  std::ofstream(file) << "@cert-authority " << pattern
                      << " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIStaleAuthorityKeyxxxxxxxxxxxxxx\n"
                      << other << "\n\n"
                      << longLine << "\n";

  auto r = run({"ssh", "web", "echo", "still in"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "still in\n");
  // The stale authority and the blank line are gone, the two unrelated lines keep their order, and
  // the right authority comes last. Comparing the whole file also shows that the 70 KiB line was
  // neither cut nor split.
  EXPECT_EQ(slurp(file), other + "\n" + longLine + "\n" + authority);
}

TEST_F(SshE2E, StoppedSandboxIsRefusedBeforeAnyCertificate) {
  const std::string id = addMachine("web", "stopped");
  auto r = run({"ssh", "web", "true"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "skelvane: sandbox web is stopped; run `skelvane start web`\n");
  // The refusal has to come before the connection request, so the service sees no POST and no
  // certificate file is left behind.
  EXPECT_EQ(requests("POST", "/v1/machines/" + id + "/connections"), 0);
  EXPECT_FALSE(std::filesystem::exists(sshDir() + "/" + id + "-cert.pub"));
}

TEST_F(SshE2E, ConfigBlockWorksWithPlainSsh) {
  const std::string id = addMachine("web");
  auto block = run({"ssh-config", "web"});
  ASSERT_EQ(block.status, 0) << block.err;
  EXPECT_TRUE(block.out.starts_with("# skelvane sandbox web\n# Certificate expires 20"))
      << block.out;
  // The newlines at both ends pin whole lines, so a longer host name or address that merely starts
  // the same does not pass.
  EXPECT_NE(block.out.find("\nHost skelvane-web\n  HostName 127.0.0.1\n"), std::string::npos)
      << block.out;
  EXPECT_NE(block.out.find("\n  CertificateFile " + sshDir() + "/" + id + "-cert.pub\n"),
            std::string::npos)
      << block.out;

  const std::string config = home_.file("config");
  std::ofstream(config) << block.out;
  // BatchMode makes ssh fail at once where it would otherwise ask for a password or a host key
  // confirmation and hang the test.
  auto r = tool({"ssh", "-F", config, "-o", "BatchMode=yes", "skelvane-web", "echo", "via config"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "via config\n");
}

TEST_F(SshE2E, TokenLineWorksInAPlainShellUntilRevoked) {
  addMachine("web");
  auto token = run({"ssh-token", "web", "--ttl", "1h"});
  ASSERT_EQ(token.status, 0) << token.err;
  ASSERT_TRUE(token.out.starts_with("ssh ")) << token.out;
  ASSERT_TRUE(token.out.ends_with("\n")) << token.out;
  // The explanation goes to standard error, which leaves standard output holding nothing but the
  // line to paste.
  EXPECT_TRUE(token.err.starts_with(
      "Paste it into any terminal: no skelvane CLI or SSH key needed. It works until 20"))
      << token.err;
  EXPECT_TRUE(
      token.err.ends_with(";\nanyone with it can open a shell in web. Revoke: skelvane ssh-token "
                          "--revoke web\n"))
      << token.err;

  // The newline has to go, or the shell would take the options added below as a second command.
  const std::string line = token.out.substr(0, token.out.size() - 1);
  auto in = tool({"sh", "-c", line + " -o BatchMode=yes echo via token"});
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, "via token\n");

  auto revoke = run({"ssh-token", "--revoke", "web"});
  EXPECT_EQ(revoke.status, 0) << revoke.err;
  EXPECT_EQ(revoke.err, "Revoked 1 SSH token(s) of web.\n");
  auto out = tool({"sh", "-c", line + " -o BatchMode=yes echo via token"});
  // 255 is the status ssh keeps for its own failures, so the login was turned down and the remote
  // echo never ran.
  EXPECT_EQ(out.status, 255) << out.err;
  EXPECT_EQ(out.out, "");
}

TEST_F(SshE2E, MoshSessionAtATerminal) {
  if (access("/usr/bin/mosh", X_OK) != 0)
    GTEST_SKIP() << "no mosh at /usr/bin/mosh; install mosh (scripts/install-deps.sh test)";
  addMachine("web");
  // mosh needs a terminal, which a plain run with pipes does not give it. The sleep holds the
  // session open for a moment, as mosh sends screen states and not a byte stream.
  auto session = PtySession::start(
      {kSkelvaneBin, "mosh", "web", "--", "sh", "-c", "echo mosh-$((6*7)); sleep 1"}, env());
  ASSERT_TRUE(session) << session.error().message();
  std::string shown;
  EXPECT_EQ(session->finish(60s, &shown), 0) << shown;
  // The shell's arithmetic proves the command ran remotely, not that its words were echoed.
  EXPECT_NE(shown.find("mosh-42"), std::string::npos) << shown;
}

// A connection answer that would have ssh or mosh run a command of the service's on this
// machine: real OpenSSH and mosh are never started with it.
TEST_F(SshE2E, HostileConnectionAnswersRunNothingHere) {
  const std::string id = addMachine("web");
  // This file comes into being only if one of the touch commands below is run, so its absence is
  // the evidence.
  const std::string pwned = home_.file("pwned");
  const bool haveMosh = access("/usr/bin/mosh", X_OK) == 0;
  // A user or host that starts with a dash could be taken for an option of ssh or mosh. The last
  // member names the part of the answer that the error message has to blame.
  const struct {
    std::string command, host, user, field;
  } cases[] = {
      {"ssh", "127.0.0.1", "-oProxyCommand=touch " + pwned, "username"},
      {"ssh", "-oProxyCommand=touch " + pwned, "demo", "host"},
      {"mosh", "127.0.0.1", "--ssh=touch " + pwned + " #", "username"},
      {"mosh", "127.0.0.1", "-oProxyCommand=touch " + pwned, "username"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.host + " " + c.user);
    // Without mosh the program stops earlier with a different message, so these cases are passed
    // over while the ssh ones still count.
    if (c.command == "mosh" && !haveMosh) continue;
    const json answer = {
        {"id", "c_1"},
        {"machineId", id},
        {"transport", "direct"},
        {"host", c.host},
        {"port", 22},
        {"username", c.user},
        {"certificate", "ssh-ed25519-cert-v01@openssh.com AAAA"},
        {"expiresAt", "2030-01-01T00:00:00Z"},
        {"hostTrust",
         {{"type", "ssh-cert-authority"},
          {"publicKey", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICA="}}},
    };
    // Planted anew for each case, so that the connection request of the run below gets this case's
    // answer.
    devPost("/_dev/faults", json{{"path", "/v1/machines/" + id + "/connections"},
                                 {"method", "POST"},
                                 {"status", 201},
                                 {"body", answer.dump()}}
                                .dump());
    auto r = run({c.command, "web", "true"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skelvane: server returned an invalid connection (" + c.field + ")\n");
    EXPECT_FALSE(std::filesystem::exists(pwned));
    // The answer is rejected as a whole: its certificate is not stored either.
    EXPECT_FALSE(std::filesystem::exists(sshDir() + "/" + id + "-cert.pub"));
  }
}

TEST_F(SshE2E, MoshMissingIsToldBeforeAnythingIsAsked) {
  addMachine("web");
  const TempDir emptyPath;
  // An empty directory as the search path hides an installed mosh, so the test behaves the same on
  // machines with and without it.
  auto r = run({"mosh", "web"}, std::nullopt, emptyPath.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "skelvane: mosh not found; install it (macOS: brew install mosh; Debian/Ubuntu: sudo "
            "apt install mosh)\n");
  EXPECT_EQ(requests(""), 0);
  // Without this directory there is no key pair either, so the check for mosh came before any
  // local preparation.
  EXPECT_FALSE(std::filesystem::exists(sshDir()));
}

}  // namespace
}  // namespace sv::e2e
