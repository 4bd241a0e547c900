// POST /v1/machines/{id}/exec on the devserver: real commands under bash -lc, their output,
// exit statuses, signals and time limits, and what is refused.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/devserver/reach_fixture.h"
#include "tests/devserver/sandbox_changes_fixture.h"
#include "tests/e2e/ssh_tools.h"
#include "tests/read_file.h"

namespace sv::e2e {
namespace {

using Exec = SandboxReachTest;
using nlohmann::json;
namespace fs = std::filesystem;

// 1,048,576 bytes, the cap the tests below expect on standard input and on each output stream.
constexpr size_t kMiB = 1 << 20;

// The ExecResult as the service writes it, key by key.
std::string resultJson(const std::string& out, const std::string& err, int code,
                       const std::string& signal = "", bool timedOut = false,
                       bool truncated = false) {
  // Doubled braces are literal ones to fmt, and json(...).dump() quotes and escapes the streams.
  // The signal key is left out when there is none: ("hi", "err", 3) gives
  // {"stdout":"hi","stderr":"err","exitCode":3,"timedOut":false,"truncated":false}. Tests compare
  // whole bodies with this, so key order matters.
  return fmt::format(R"({{"stdout":{},"stderr":{},"exitCode":{}{},"timedOut":{},"truncated":{}}})",
                     json(out).dump(), json(err).dump(), code,
                     signal.empty() ? "" : fmt::format(R"(,"signal":"{}")", signal), timedOut,
                     truncated);
}

// An exec request on a connection of its own, which the test keeps open without reading the
// answer, as a client waiting for it does, or closes, as an interrupted one does.
class ExecOnOwnConnection {
 public:
  // Returns once the request is written, without waiting for an answer, so the command may not
  // have started yet. The request always goes to the sandbox named web, which the test must have
  // created.
  ExecOnOwnConnection(int port, const std::string& token, const std::string& cmd) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string body = json{{"cmd", cmd}}.dump();
    // Content-Length is the byte size of the finished JSON body; a wrong length would leave the
    // server waiting for more or cutting the command short.
    std::string req = fmt::format(
        "POST /v1/machines/web/exec HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
        "{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        token, body.size(), body);
    for (size_t sent = 0; sent < req.size();) {
      // send() may take only part of the data, so the loop goes on from where it stopped.
      // MSG_NOSIGNAL turns writing to a closed connection into an error; otherwise SIGPIPE could
      // end the whole test program.
      ssize_t n = ::send(fd_, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        ADD_FAILURE() << "cannot send the exec request";
        break;
      }
      sent += static_cast<size_t>(n);
    }
  }
  ~ExecOnOwnConnection() { hangUp(); }
  ExecOnOwnConnection(const ExecOnOwnConnection&) = delete;
  ExecOnOwnConnection& operator=(const ExecOnOwnConnection&) = delete;

  // May be called again, as the destructor does after a test hung up itself: setting the
  // descriptor to -1 keeps a number that has since been reused from being closed.
  void hangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Absent, or a zombie nobody has reaped yet: either way it runs no more.
bool execProcessGone(const std::string& pid) {
  // The state letter comes two characters after the last ')'. Searching from the end matters
  // because the command name in parentheses may itself hold spaces or parentheses. In "123 (sleep)
  // Z 1" the ')' is at index 10 and the Z at 12. An empty read counts as gone.
  std::string stat = sv::testutil::readFile("/proc/" + pid + "/stat");
  auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

// Waits (boundedly) for what check says; answers whether it came.
template <class F>
bool execEventually(F check) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!check() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Asks once more after the deadline, so a change during the last sleep still counts. The check
  // therefore runs at least twice and must bear repeating.
  return check();
}

TEST_F(Exec, ExitStatusesSignalsAndStreamsComeBackAsTheyWere) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}});
  struct Case {
    std::string cmd, stdinText, want;
  };
  const Case cases[] = {
      {"true", "", resultJson("", "", 0)},
      {"printf hi; printf err >&2; exit 3", "", resultJson("hi", "err", 3)},
      {"kill -TERM $$", "", resultJson("", "", 143, "SIGTERM")},
      {"cat; echo end", "line 1\nline 2", resultJson("line 1\nline 2end\n", "", 0)},
      {"read a; read b; echo \"$b/$a\"", "x\ny\n", resultJson("y/x\n", "", 0)},
      // Words reach bash as shell syntax: pipes, quotes and variables.
      {"echo 'a b' | tr ' ' _ && X=1 && echo $X", "", resultJson("a_b\n1\n", "", 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    json body = {{"cmd", c.cmd}};
    // The key is sent only when there is input, so the other cases also cover a request without
    // stdin.
    if (!c.stdinText.empty()) body["stdin"] = c.stdinText;
    auto a = send("POST", "/v1/machines/web/exec", body.dump());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.text, c.want);
  }
  auto a = send("POST", "/v1/machines/web/exec", R"({"cmd":"no-such-command-here"})");
  // 127 is the shell's status for a command it cannot find. The request itself still succeeds, and
  // the explanation arrives on stderr.
  EXPECT_EQ(a.body["exitCode"], 127) << a.text;
  EXPECT_NE(a.body["stderr"].get<std::string>().find("no-such-command-here"), std::string::npos);
}

TEST_F(Exec, EnvironmentIsBuiltFromScratchAndNeverRoot) {
  // The devserver's own environment must not reach commands.
  ::setenv("SKELVANE_EXEC_TEST_LEAK", "leaked", 1);
  ASSERT_NO_FATAL_FAILURE(start());
  ::unsetenv("SKELVANE_EXEC_TEST_LEAK");
  std::string id = devMachine({{"name", "web"}, {"guestUser", "ada"}})["id"];
  fs::path home = fs::path(dataPath()) / "machines" / id / "data" / "home" / "ada";
  // ${NAME-unset} without a colon prints "unset" only when the variable does not exist, so a
  // leaked but empty one would show. The bars keep empty values visible: EMPTY appears as nothing
  // between two of them.
  auto a = send("POST", "/v1/machines/web/exec",
                json{{"cmd",
                      "printf '%s|%s|%s|%s|%s|%s' \"${SKELVANE_EXEC_TEST_LEAK-unset}\" "
                      "\"$GREETING\" \"$EMPTY\" \"$HOME\" \"$USER\" \"$SHELL\""},
                     {"envs", {{"GREETING", "a=b c"}, {"EMPTY", ""}}}}
                    .dump());
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["stdout"],
            fmt::format("unset|a=b c||{}|{}|/bin/bash", home.string(), expectedLoginUser()));

  a = send("POST", "/v1/machines/web/exec", R"({"cmd":"id -u; id -g"})");
  ASSERT_EQ(a.status, 200) << a.text;
  std::string ids = a.body["stdout"];
  if (geteuid() == 0) {
    EXPECT_EQ(ids.find("0\n"), std::string::npos) << ids;
    EXPECT_NE(ids, "0\n0\n");
  } else {
    // Without root the devserver cannot switch users, so commands run with the same user and group
    // IDs as this test.
    EXPECT_EQ(ids, fmt::format("{}\n{}\n", geteuid(), getegid()));
  }
}

TEST_F(Exec, WorkingDirectoryStaysInsideTheSandbox) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string id = devMachine({{"name", "web"}, {"guestUser", "ada"}})["id"];
  // The first command gives the sandbox its files.
  ASSERT_EQ(send("POST", "/v1/machines/web/exec", R"({"cmd":"mkdir sub"})").body["exitCode"], 0);
  // pwd -P prints paths with links resolved, so the expected root must be resolved too.
  // canonical() fails on a missing path, which is why a command has to run first.
  fs::path root = fs::canonical(fs::path(dataPath()) / "machines" / id);
  fs::path home = root / "data" / "home" / "ada";
  fs::create_symlink("/etc", home / "host-etc");
  // Home lies three levels below the root (data/home/ada), so seven steps up would climb well past
  // it if nothing stopped them.
  fs::create_symlink("../../../../../../..", home / "up");
  struct Case {
    std::string cwd;
    fs::path want;
  };
  // An empty cwd means the home directory, a relative one starts there, and an absolute one starts
  // at the sandbox's root. Surplus ".." steps stop at that root.
  const Case cases[] = {
      {"", home},
      {"/etc", root / "etc"},
      {"sub", home / "sub"},
      {"/", root},
      {"/../../../..", root},
      {"../../../../../../..", root},
      // A link to /etc is the sandbox's /etc, and one climbing out stops at its root.
      {"host-etc", root / "etc"},
      {"up", root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    auto a = send("POST", "/v1/machines/web/exec", json{{"cmd", "pwd -P"}, {"cwd", c.cwd}}.dump());
    ASSERT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(a.body["stdout"], c.want.string() + "\n");
  }
  // A directory that cannot be entered refuses the request itself with a 400, rather than showing
  // up as a failed command with an exit status.
  for (const char* cwd : {"/nowhere", "/etc/hostname", "sub/../missing"}) {
    SCOPED_TRACE(cwd);
    auto a = send("POST", "/v1/machines/web/exec", json{{"cmd", "pwd"}, {"cwd", cwd}}.dump());
    EXPECT_EQ(a.status, 400) << a.text;
    EXPECT_EQ(a.body["error"]["code"], "bad_request");
  }
}

TEST_F(Exec, OutputOfEveryByteValueArrivesInOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}});
  // Two layers of escaping: JSON turns the four backslashes into two, and bash's double quotes
  // turn those into one. For i = 65 the inner printf gives 101, so the outer one receives \101 and
  // writes the byte 'A'.
  auto a = send("POST", "/v1/machines/web/exec",
                R"({"cmd":"for i in $(seq 0 255); do printf \"\\\\$(printf %03o $i)\"; done"})");
  ASSERT_EQ(a.status, 200) << a.text;
  // JSON text holds no raw bytes: ASCII comes through (NUL escaped), and each byte that is
  // not UTF-8 becomes U+FFFD.
  std::string want;
  for (int i = 0; i < 128; ++i) want += static_cast<char>(i);
  // The bytes 128 to 255 come in rising order, so no lead byte is followed by a continuation byte
  // and none of them form a character. Each becomes its own U+FFFD, three bytes in UTF-8.
  for (int i = 128; i < 256; ++i) want += "\xEF\xBF\xBD";
  EXPECT_EQ(a.body["stdout"].get<std::string>(), want);
  EXPECT_NE(a.text.find(R"("stdout":"\u0000\u0001)"), std::string::npos) << a.text.substr(0, 80);
  EXPECT_EQ(a.body["truncated"], false);
}

TEST_F(Exec, EachStreamKeepsItsFirstMebibyteAndTheCommandRunsToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}});
  auto a = send(
      "POST", "/v1/machines/web/exec",
      R"({"cmd":"head -c 3000000 /dev/zero | tr '\\0' a; head -c 5 /dev/zero | tr '\\0' b >&2; echo done >&2"})");
  // Shows only the start of the body on failure, since it can run to more than a mebibyte.
  ASSERT_EQ(a.status, 200) << a.text.substr(0, 200);
  EXPECT_EQ(a.body["stdout"].get<std::string>(), std::string(kMiB, 'a'));
  // "done" and exit status 0 show that the surplus output was read and dropped rather than
  // blocking or breaking the pipeline. Of 3,000,000 bytes, the first 1,048,576 are kept.
  EXPECT_EQ(a.body["stderr"], "bbbbbdone\n");
  // One flag covers both streams: it is set here although stderr came through whole.
  EXPECT_EQ(a.body["truncated"], true);
  EXPECT_EQ(a.body["exitCode"], 0);

  a = send("POST", "/v1/machines/web/exec",
           R"({"cmd":"head -c 1048576 /dev/zero | tr '\\0' c >&2"})");
  EXPECT_EQ(a.body["stderr"].get<std::string>().size(), kMiB);
  EXPECT_EQ(a.body["truncated"], false) << "exactly a mebibyte is not cut";
}

TEST_F(Exec, StandardInputOfAMebibyteIsTakenAndOneByteMoreRefused) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}});
  auto a = send("POST", "/v1/machines/web/exec",
                json{{"cmd", "wc -c"}, {"stdin", std::string(kMiB, 'x')}}.dump());
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["stdout"], "1048576\n");
  // A command that never reads its input is not held up by it.
  a = send("POST", "/v1/machines/web/exec",
           json{{"cmd", "echo ignored"}, {"stdin", std::string(kMiB, 'x')}}.dump());
  // A mebibyte is more than a Linux pipe holds by default, so a service that insisted on writing
  // all the input first could get stuck on a command that ignores it.
  EXPECT_EQ(a.text, resultJson("ignored\n", "", 0));
  a = send("POST", "/v1/machines/web/exec",
           json{{"cmd", "wc -c"}, {"stdin", std::string(kMiB + 1, 'x')}}.dump());
  EXPECT_EQ(a.status, 400) << a.text;
}

TEST_F(Exec, TheTimeLimitKillsTheWholeProcessGroupByTheServiceClock) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  FakeClock clock = this->clock();
  // The body is captured by value because the caller's string is a temporary, gone before the
  // other thread is sure to have used it.
  auto run = [&](const std::string& body) {
    return std::async(std::launch::async,
                      [this, body] { return send("POST", "/v1/machines/web/exec", body); });
  };
  // A background child in the command's group goes too. The clock moves only once the
  // command has written its child's pid, so that it is known to have started.
  std::string id = devMachine({{"name", "web"}})["id"];
  fs::path pidFile = fs::path(dataPath()) / "machines" / id / "data" / "home" / "demo" / "bg.pid";
  // The PID is written to another name and then moved, so whoever sees bg.pid sees it complete.
  // The final wait keeps the shell alive until the limit strikes.
  auto held = run(
      R"({"cmd":"echo started; sleep 1000 & echo $! > bg.tmp; mv bg.tmp bg.pid; wait","timeoutSeconds":5})");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(pidFile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string pid = sv::testutil::readFile(pidFile);
  ASSERT_FALSE(pid.empty());
  // Drops the newline that echo wrote, as the PID becomes part of a /proc path.
  pid.pop_back();
  Answer a = clock.answerAt(held, "exec", timeAfter(kFakeStart, "5s"));
  // 137 is 128 + 9, for SIGKILL. What the command printed before it was killed is still returned.
  EXPECT_EQ(a.text, resultJson("started\n", "", 137, "SIGKILL", true));
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polled, because the killed child may linger for a moment, or stay a zombie until its new
  // parent reaps it.
  auto gone = [&] {
    std::string stat = sv::testutil::readFile("/proc/" + pid + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
  };
  while (!gone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone()) << "sleep " << pid << " outlived the time limit";

  // Without a limit the default of 60 seconds holds.
  auto byDefault = run(R"({"cmd":"sleep 1000"})");
  // The clock already stands at 5 seconds from the first part, so a limit of 60 ends at 65.
  a = clock.answerAt(byDefault, "exec", timeAfter(kFakeStart, "65s"));
  EXPECT_EQ(a.text, resultJson("", "", 137, "SIGKILL", true));
}

TEST_F(Exec, TheTimeLimitHoldsOnTheSystemClockToo) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}});
  auto began = std::chrono::steady_clock::now();
  auto a =
      send("POST", "/v1/machines/web/exec", R"({"cmd":"echo up; sleep 60","timeoutSeconds":1})");
  // Far below the 60 seconds of the sleep, so only the limit can have ended it, yet with room for
  // a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(19));
  EXPECT_EQ(a.text, resultJson("up\n", "", 137, "SIGKILL", true));
}

// On a fake clock that never moves no time limit comes, so only a client hanging up can end
// these commands.
TEST_F(Exec, AClientHangingUpKillsItsCommandAndGivesBackItsPlace) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  std::string id = devMachine({{"name", "web"}})["id"];
  fs::path home = fs::path(dataPath()) / "machines" / id / "data" / "home" / "demo";
  // Counts on across both rounds, giving held0 to held7. If names were reused, the second round
  // would find the PID files of the first and take its commands for started.
  int started = 0;
  // Destroying a Held closes its connection too. The client is held by pointer because its type
  // can be neither copied nor moved, which a growing vector needs.
  struct Held {
    std::unique_ptr<ExecOnOwnConnection> client;
    std::string pid;
  };
  // Four commands, each waited on by a client of its own, known to run once they wrote
  // their PID (a refused one never does).
  auto fillEveryPlace = [&] {
    std::vector<Held> held;
    for (int i = 0; i < 4; ++i, ++started) {
      std::string name = fmt::format("held{}", started);
      // exec replaces the shell with sleep under the same PID, so the number the shell wrote is
      // that of the process to watch.
      held.push_back(
          {std::make_unique<ExecOnOwnConnection>(
               server_->port(), token_,
               fmt::format("echo $$ > {0}.tmp; mv {0}.tmp {0}.pid; exec sleep 1000", name)),
           ""});
      fs::path pidFile = home / (name + ".pid");
      EXPECT_TRUE(execEventually([&] { return fs::exists(pidFile); })) << name << " never ran";
      held.back().pid = sv::testutil::readFile(pidFile);
      if (!held.back().pid.empty()) held.back().pid.pop_back();
    }
    // With four commands known to be running, a fifth is refused at once rather than queued.
    EXPECT_EQ(send("POST", "/v1/machines/web/exec", R"({"cmd":"true"})").status, 429);
    return held;
  };

  auto first = fillEveryPlace();
  for (auto& h : first) h.client->hangUp();
  for (auto& h : first)
    EXPECT_TRUE(!h.pid.empty() && execEventually([&] { return execProcessGone(h.pid); }))
        << "command " << h.pid << " outlived its client";

  // Every place is free again; a client that is only waiting keeps its command running.
  auto second = fillEveryPlace();
  // Leaves the fourth client connected, to show that hanging up ends only that client's own
  // command.
  for (int i = 0; i < 3; ++i) second[i].client->hangUp();
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(execEventually([&] { return execProcessGone(second[i].pid); }));
  EXPECT_FALSE(execProcessGone(second[3].pid)) << "a client still waiting lost its command";
  // Three places are free at this point, so the command runs although one is still taken.
  EXPECT_EQ(send("POST", "/v1/machines/web/exec", R"({"cmd":"echo one free"})").text,
            resultJson("one free\n", "", 0));
  second[3].client->hangUp();
  EXPECT_TRUE(execEventually([&] { return execProcessGone(second[3].pid); }));
}

TEST_F(Exec, RequestsAreCheckedAndOnlyRunningSandboxesOfTheCallerRunCommands) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}});
  devMachine({{"name", "off"}, {"state", "stopped"}});
  std::string theirs = othersSandbox();
  // A time limit of 601 is one past the longest allowed; 600 is accepted at the end of this test.
  // A variable name that is empty or contains '=' cannot be expressed as NAME=value. Another
  // user's sandbox gets the same 404 as one that does not exist, so the answer does not reveal it.
  expectRefused({
      {"POST", "/v1/machines/web/exec", R"({})", 400, "bad_request"},
      {"POST", "/v1/machines/web/exec", R"({"cmd":""})", 400, "bad_request"},
      {"POST", "/v1/machines/web/exec", R"({"cmd":"true","timeoutSeconds":601})", 400,
       "bad_request"},
      {"POST", "/v1/machines/web/exec", R"({"cmd":"true","timeoutSeconds":-1})", 400,
       "bad_request"},
      {"POST", "/v1/machines/web/exec", R"({"cmd":"true","envs":{"A=B":"x"}})", 400, "bad_request"},
      {"POST", "/v1/machines/web/exec", R"({"cmd":"true","envs":{"":"x"}})", 400, "bad_request"},
      {"POST", "/v1/machines/web/exec", R"({"cmd":1})", 400, "bad_request"},
      {"POST", "/v1/machines/nosuch/exec", R"({"cmd":"true"})", 404, "not_found"},
      {"POST", "/v1/machines/" + theirs + "/exec", R"({"cmd":"true"})", 404, "not_found"},
      {"POST", "/v1/machines/off/exec", R"({"cmd":"true"})", 409, "machine_not_running"},
  });
  EXPECT_EQ(send("POST", "/v1/machines/off/exec", R"({"cmd":"true"})").body["error"]["message"],
            "sandbox off is stopped; start it before running commands");
  auto a = send("POST", "/v1/machines/web/exec", R"({"cmd":"true","timeoutSeconds":600})");
  EXPECT_EQ(a.status, 200) << a.text;
}

}  // namespace
}  // namespace sv::e2e
