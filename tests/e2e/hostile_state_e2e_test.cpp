// The real program against broken local state and hostile answers: nothing hangs beyond the
// person's reach, nothing fills memory, an empty answer is an error, and no password is shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/accounts_fixture.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"

namespace sv::e2e {
namespace {

using namespace std::chrono_literals;

class HostileStateE2E : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    signInProgram(state_.path());
    auto res = post("/_dev/machines", json{{"name", "web"}, {"state", "running"}}.dump());
    ASSERT_TRUE(res && res->status == 201) << (res ? res->body : "no answer");
  }

  std::vector<std::string> env() const {
    return {"XDG_CONFIG_HOME=" + state_.path(), "SKELVANE_NO_TELEMETRY=1", "TZ=UTC"};
  }
  std::string stateFile(const std::string& name) const {
    return state_.path() + "/skelvane/" + name;
  }

  CommandResult run(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
    args.insert(args.begin(), kSkelvaneBin);
    std::vector<std::string> e = env();
    e.insert(e.end(), extraEnv.begin(), extraEnv.end());
    auto r = runCommand({args, e, std::nullopt, 60s});
    EXPECT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(r.ok() && r->timedOut) << "the command hung";
    return r.ok() ? *r : CommandResult{};
  }

  // The POSTs the devserver received, of any path.
  size_t posts() {
    auto res = get("/_dev/requests");
    EXPECT_TRUE(res && res->status == 200);
    size_t n = 0;
    if (!res) return n;
    const json log = json::parse(res->body);
    for (const auto& r : log["requests"])
      n += r["method"] == "POST" && !r["path"].get<std::string>().starts_with("/_dev/");
    return n;
  }

  TempDir state_;
};

TEST_F(HostileStateE2E, StateFilesThatAreNotRegularFailAtOnceAndStayAsTheyAre) {
  struct Case {
    std::string file;
    std::string kind;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"credentials.json", "/dev/zero", {"ls"}},
      {"credentials.json", "/dev/zero", {"logout"}},
      {"credentials.json", "fifo", {"stop", "web"}},
      {"pending-ops.json", "/dev/zero", {"stop", "web"}},
      {"pending-ops.json", "fifo", {"stop", "web"}},
      {"pending-ops.json", "huge", {"stop", "web"}},
  };
  const std::string saved = [&] {
    std::ifstream in(stateFile("credentials.json"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " as " + c.kind + ": " + c.args.front());
    const std::string path = stateFile(c.file);
    std::filesystem::remove(path);
    if (c.kind == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (c.kind == "huge") {
      std::ofstream(path).close();
      std::filesystem::resize_file(path, 3ull << 30);
    } else {
      std::filesystem::create_symlink(c.kind, path);
    }
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string why = c.kind == "huge" ? ": larger than the limit of 1 MiB\n"
                                             : ": not a regular file\n";
    EXPECT_NE(r.err.find(path + why), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    std::filesystem::remove(path);
    if (c.file == "credentials.json") std::ofstream(path) << saved;
  }
  EXPECT_EQ(posts(), 0u) << "nothing was sent";
}

// Another process holds the state directory's lock: the command says what it waits for after
// two seconds, and Ctrl-C ends the wait before anything has changed.
TEST_F(HostileStateE2E, ALockWaitIsToldAndEndsOnCtrlC) {
  const std::string lock = stateFile(".lock");
  const std::vector<std::vector<std::string>> commands = {{"stop", "web"}, {"ls"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    if (args.front() == "ls") {
      // An expired access token: the refresh needs the lock.
      auto creds = json::parse(std::ifstream(stateFile("credentials.json")));
      creds["accessExpiresAt"] = "2001-01-01T00:00:00Z";
      std::ofstream(stateFile("credentials.json")) << creds.dump(2) << "\n";
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    ASSERT_EQ(readUntil(ready[0], "x", 30s), "x") << "the holder never took the lock";
    close(ready[0]);

    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    std::vector<std::string> argv = {kSkelvaneBin};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = spawnProcess(argv, env(), {.err = errPipe[1]});
    close(errPipe[1]);
    ASSERT_TRUE(pid.ok()) << pid.error().message();
    const std::string notice =
        "Waiting for " + lock + ", held by another skelvane command (Ctrl-C stops waiting)\n";
    std::string err = readUntil(errPipe[0], notice, 60s);
    EXPECT_NE(err.find(notice), std::string::npos) << err;
    kill(*pid, SIGINT);
    const int status = waitProcess(*pid, 20s);
    err += readRest(errPipe[0]);
    close(errPipe[0]);
    EXPECT_EQ(status, 1) << err;
    // stop had not stored its key yet; ls had not refreshed its token.
    EXPECT_TRUE(err.starts_with(notice + "skelvane: ")) << err;
    EXPECT_TRUE(err.ends_with("context canceled\n")) << err;
    EXPECT_EQ(err.find("Waiting", notice.size()), std::string::npos) << "told once: " << err;

    kill(holder, SIGKILL);
    waitProcess(holder, 10s);
  }
  EXPECT_EQ(posts(), 0u) << "nothing was sent";
  EXPECT_FALSE(std::filesystem::exists(stateFile("pending-ops.json")));
}

TEST_F(HostileStateE2E, AnEmptyAnswerIsAnError) {
  for (const char* body : {"", "  \n"}) {
    SCOPED_TRACE(testing::PrintToString(body));
    devPost("/_dev/faults",
            json{{"path", "/v1/machines"}, {"method", "GET"}, {"status", 200}, {"body", body}}
                .dump());
    auto r = run({"ls"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("skelvane: skelvaneapi: decode GET /v1/machines")) << r.err;
    EXPECT_TRUE(r.err.ends_with(": unexpected end of JSON input\n")) << r.err;
  }
}

TEST_F(HostileStateE2E, APasswordInTheServerURLIsNeverShown) {
  auto r = run({"ls"}, {"SKELVANE_SERVER=http://user:s3cret@127.0.0.1:1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "skelvane: invalid server URL \"http://user:xxxxx@127.0.0.1:1\": user information in "
            "the URL is not supported\n");
}

}  // namespace
}  // namespace sv::e2e
