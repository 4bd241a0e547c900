// exec by the real program against the real devserver: output byte for byte, the remote exit
// status as the program's, variables, working directory, standard input and the limits.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/program_fixture.h"
#include "tests/e2e/subprocess.h"
#include "tests/read_file.h"

namespace sv::e2e {
namespace {

using ExecE2E = ProgramE2E;
using namespace std::chrono_literals;

// Waits (boundedly) for what check says; answers whether it came.
template <class F>
bool eventuallyInExecE2E(F check) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!check() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return check();
}

TEST_F(ExecE2E, RemoteExitStatusIsTheProgramsOwn) {
  addMachine("web");
  struct Case {
    std::vector<std::string> command;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"echo", "hello"}, 0, "hello\n"},
      {{"echo out; echo err >&2; exit 3"}, 3, "out\n"},
      {{"no-such-command-here"}, 127, ""},
      // The words are joined with blanks and the remote shell reads them: sh -c echo hi.
      {{"sh", "-c", "echo hi"}, 0, "\n"},
      {{"true"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"exec", "web", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << c.command[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.command[0];
  }
  auto err = run({"exec", "web", "--", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(err.err, "err\n");
}

TEST_F(ExecE2E, VariablesAndWorkingDirectoryReachTheCommand) {
  const std::string id = addMachine("web");
  auto r = run({"exec", "web", "--env", "A=1", "--env", "A=2", "--env", "B=x=y", "--cwd",
                "/data/home", "--", "echo $A,$B; pwd"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("2,x=y\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("/machines/" + id + "/data/home\n")) << r.out;

  // Flags after the sandbox are the command's own flags all the same.
  auto after = run({"exec", "--cwd", "/data/home", "web", "--", "pwd"});
  EXPECT_EQ(after.out, r.out.substr(r.out.find('\n') + 1));
  // The devserver's own environment stays its own.
  auto env = run({"exec", "web", "--", "printenv XDG_CONFIG_HOME SKELVANE_NO_TELEMETRY"});
  EXPECT_EQ(env.status, 1);
  EXPECT_EQ(env.out, "");
}

TEST_F(ExecE2E, StandardInputOfOneMiBArrivesWholeAndOneByteMoreIsRefused) {
  const std::string id = addMachine("web");
  std::string input(1 << 20, '\0');
  for (size_t i = 0; i < input.size(); i++) input[i] = static_cast<char>('a' + (i * 7) % 26);
  input[1000] = '\n';
  auto r = run({"exec", "web", "--stdin", "--", "cat"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), input.size());
  EXPECT_TRUE(r.out == input);
  EXPECT_EQ(r.err, "");

  const int before = requests("POST", "/v1/machines/web/exec");
  auto big = run({"exec", "web", "--stdin", "--", "cat"}, input + "x");
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.out, "");
  EXPECT_EQ(big.err, "skelvane: stdin is larger than 1048576 bytes\n");
  EXPECT_EQ(requests("POST", "/v1/machines/web/exec"), before);
  EXPECT_EQ(requests("POST", "/v1/machines/" + id + "/exec"), 0);
}

// The answer is JSON text, which carries every character but not bytes that are not UTF-8:
// the service sends those as U+FFFD, and the program writes what arrives, controls and all.
TEST_F(ExecE2E, OutputIsWrittenByteForByte) {
  addMachine("web");
  auto r = run({"exec", "web", "--",
                "for i in $(seq 0 255); do printf \"\\\\$(printf %03o $i)\"; done; "
                "printf 'caf\\303\\251 \\342\\202\\254'"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string want;
  for (int i = 0; i < 128; i++) want += static_cast<char>(i);
  for (int i = 128; i < 256; i++) want += "\xEF\xBF\xBD";
  want += "caf\xC3\xA9 \xE2\x82\xAC";
  EXPECT_EQ(r.out.size(), want.size());
  EXPECT_TRUE(r.out == want);
}

TEST_F(ExecE2E, CutOutputAndTimeLimitAreTold) {
  addMachine("web");
  auto big = run({"exec", "web", "--", "head -c 1100000 /dev/zero | tr '\\0' y"});
  EXPECT_EQ(big.status, 0) << big.err;
  EXPECT_EQ(big.out, std::string(1 << 20, 'y'));
  EXPECT_EQ(big.err, "skelvane: output truncated (each stream keeps its first 1048576 bytes)\n");

  auto slow = run({"exec", "web", "--timeout", "1", "--", "echo started; sleep 30"});
  EXPECT_NE(slow.status, 0);
  EXPECT_EQ(slow.out, "started\n");
  EXPECT_EQ(slow.err, "skelvane: command timed out after 1s and was killed\n");
}

// Ctrl-C ends the command on the service too: were the four left running, a fifth would be
// refused as too many.
TEST_F(ExecE2E, AnInterruptedCommandEndsOnTheServiceAndGivesBackItsPlace) {
  addMachine("web");
  auto where = run({"exec", "web", "--", "pwd"});
  ASSERT_EQ(where.status, 0) << where.err;
  const std::filesystem::path home = where.out.substr(0, where.out.size() - 1);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string name = fmt::format("interrupted{}", i);
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    auto pid =
        spawnProcess({kSkelvaneBin, "exec", "web", "--",
                      fmt::format("echo $$ > {0}.tmp; mv {0}.tmp {0}.pid; exec sleep 1000", name)},
                     env(), {.err = errPipe[1]});
    close(errPipe[1]);
    ASSERT_TRUE(pid.ok()) << pid.error().message();
    const auto pidFile = home / (name + ".pid");
    const bool ran = eventuallyInExecE2E([&] { return std::filesystem::exists(pidFile); });
    kill(*pid, SIGINT);
    const int status = waitProcess(*pid, 10s);
    const std::string err = readRest(errPipe[0]);
    close(errPipe[0]);
    ASSERT_TRUE(ran) << err;
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(err, "skelvane: context canceled\n");
    std::string remote = sv::testutil::readFile(pidFile);
    ASSERT_FALSE(remote.empty());
    remote.pop_back();
    auto gone = [&] {
      std::string stat = sv::testutil::readFile("/proc/" + remote + "/stat");
      auto close = stat.rfind(')');
      return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
    };
    EXPECT_TRUE(eventuallyInExecE2E(gone)) << "command " << remote << " outlived the program";
  }
  auto fifth = run({"exec", "web", "--", "echo fifth"});
  EXPECT_EQ(fifth.status, 0) << fifth.err;
  EXPECT_EQ(fifth.out, "fifth\n");
}

TEST_F(ExecE2E, StoppedOrUnknownSandboxIsToldPlainly) {
  addMachine("web", "stopped");
  auto stopped = run({"exec", "web", "--", "true"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.err, "skelvane: sandbox web is stopped; run `skelvane start web`\n");

  auto unknown = run({"exec", "nope", "--", "true"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.err.starts_with("skelvane: ")) << unknown.err;
  EXPECT_NE(unknown.err.find("nope"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace sv::e2e
