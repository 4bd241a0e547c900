// The usage events of the real program, built with the devserver on a fixed port as its default
// server and capture endpoint, as the devserver receives them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "cmd/skelvane/frame/version.h"
#include "tests/e2e/accounts_fixture.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"
#include "tests/read_file.h"

namespace sv::e2e {
namespace {

using namespace std::chrono_literals;
using sv::testutil::readFile;

// The form of a random, version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
// or b.
const std::regex kUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class TelemetryE2E : public AccountsTest {
 protected:
  void SetUp() override {
    // The address is built into the program under test, so the devserver cannot pick a free port
    // here. The check below stops the test if the two disagree.
    restart({"--port", std::to_string(SKELVANE_TEST_PORT)});
    ASSERT_EQ(server_->url(), kDefaultServer);
  }

  // The test build's default server.
  const std::string kDefaultServer = "http://127.0.0.1:" + std::to_string(SKELVANE_TEST_PORT);

  CommandResult run(std::vector<std::string> args, std::vector<std::string> extraEnv = {},
                    std::chrono::milliseconds timeout = 60s) {
    // The program gets only the variables listed here, so a CI marker or an opt-out set on the
    // test machine cannot change the events.
    args.insert(args.begin(), kTestBuildBin);
    std::vector<std::string> env = {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + config(),
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    auto r = runCommand({.argv = args, .env = env, .timeout = timeout});
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : CommandResult{};
  }

  std::string config() const { return home_.file("config"); }
  std::string identityPath() const { return config() + "/skelvane/telemetry.json"; }
  bool hasIdentity() const {
    struct stat st;
    return stat(identityPath().c_str(), &st) == 0;
  }
  json identity() const { return json::parse(readFile(identityPath())); }

  // Every batch the capture endpoint took, oldest first.
  json batches() {
    auto res = get("/_dev/capture");
    EXPECT_TRUE(res && res->status == 200);
    return res ? json::parse(res->body)["batches"] : json();
  }

  TempDir home_;
};

// The event's properties without its duration, which is checked by form.
json withoutDuration(json props) {
  EXPECT_TRUE(props["duration_ms"].is_number_integer()) << props.dump();
  EXPECT_GE(props["duration_ms"].get<int64_t>(), 0);
  props.erase("duration_ms");
  return props;
}

TEST_F(TelemetryE2E, OneCommandSendsExactlyOneBatch) {
  signInProgram(config());
  auto r = run({"ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The output is the command's alone.
  auto quiet = run({"ls"}, {"SKELVANE_NO_TELEMETRY=1"});
  // The quiet run sends nothing, so the count of batches below is that of the first run alone.
  EXPECT_EQ(r.out, quiet.out);

  json all = batches();
  ASSERT_EQ(all.size(), 1u) << all.dump();
  const json& b = all[0];
  EXPECT_EQ(b["api_key"], "phc_test0000000000000000000000000000000000000000");
  ASSERT_EQ(b["batch"].size(), 1u) << b.dump();
  const json& e = b["batch"][0];
  EXPECT_EQ(e["event"], "cli_command");
  EXPECT_EQ(e["distinct_id"], identity()["anonymousId"]);
  EXPECT_TRUE(std::regex_match(e["uuid"].get<std::string>(), kUUID)) << e.dump();
  // The fraction is optional and may not end in zero: "12:00:00Z" and "12:00:00.25Z" match,
  // "12:00:00.250Z" does not.
  EXPECT_TRUE(std::regex_match(e["timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z)")))
      << e.dump();
  // The whole object is compared, so a property added to the event fails this test as surely as
  // one that is missing or changed.
  EXPECT_EQ(withoutDuration(e["properties"]),
            (json{{"$lib", "skelvane-cli"},
                  {"$lib_version", skelvane::kVersion},
                  {"$process_person_profile", false},
                  {"agent", ""},
                  {"arch", skelvane::kArch},
                  {"auth_kind", "session"},
                  {"ci", false},
                  {"cli_version", skelvane::kVersion},
                  {"command", "ls"},
                  {"exit_code", 0},
                  {"flags", nullptr},
                  {"os", skelvane::kOS},
                  {"success", true},
                  // Standard output is a pipe here.
                  {"tty", false}}));
}

TEST_F(TelemetryE2E, TurnedOffNothingIsSentAndNoIdentityKept) {
  for (const char* off : {"DO_NOT_TRACK=1", "DO_NOT_TRACK=true", "SKELVANE_NO_TELEMETRY=yes"}) {
    SCOPED_TRACE(off);
    auto r = run({"version"}, {off});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("skelvane ") + skelvane::kVersion + "\n");
    EXPECT_FALSE(hasIdentity());
  }
  // Checked after all three runs, so none of the settings let an event through.
  EXPECT_EQ(batches(), json::array());
  // Words that are not a yes do not turn it off.
  run({"version"}, {"DO_NOT_TRACK= FaLsE ", "SKELVANE_NO_TELEMETRY=0"});
  // Case and surrounding blanks do not matter, so " FaLsE " counts as false. This run's event is
  // the first to arrive, and with it the identity file appears.
  EXPECT_EQ(batches().size(), 1u);
  EXPECT_TRUE(hasIdentity());
}

TEST_F(TelemetryE2E, ASilentCaptureEndpointDelaysTheExitByTheLimitAndNoMore) {
  // Long past any limit the test allows for, so a wait for the answer cannot pass.
  devPost("/_dev/faults", R"({"path":"/batch/","method":"POST","delayMs":30000,"count":2})");
  signInProgram(config());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"version"}, 0, std::string("skelvane ") + skelvane::kVersion + "\n"},
      {{"get", "nope"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The same command without telemetry is the reference: waiting for the endpoint may cost time,
    // but must not change the status or either output stream.
    auto quiet = run(c.args, {"SKELVANE_NO_TELEMETRY=1"});
    const auto begin = std::chrono::steady_clock::now();
    auto r = run(c.args);
    const auto took = std::chrono::steady_clock::now() - begin;
    // The limit was waited for: the request really went out and was not answered...
    EXPECT_GE(took, 1500ms);
    // ...and nothing more than the limit, with room for a slow machine.
    EXPECT_LT(took, 12s);
    EXPECT_EQ(r.status, quiet.status);
    EXPECT_EQ(r.out, quiet.out);
    EXPECT_EQ(r.err, quiet.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status) << r.err;
  }
}

TEST_F(TelemetryE2E, ASignInIsIdentifiedOnceAndUntilAccepted) {
  // The sign-in's own batch is refused.
  devPost("/_dev/faults", R"({"path":"/batch/","method":"POST","status":503,"count":1})");
  auto login = run({"login", "--no-browser"}, {}, 120s);
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "Logged in to " + kDefaultServer + " as demo (user 1)\n");
  // The refused batch is not among those the endpoint took, and the login itself succeeded all the
  // same.
  EXPECT_EQ(batches(), json::array());
  json id = identity();
  const std::string anon = id["anonymousId"];
  // There is a user but no "merged" entry yet, which is how the file shows that the sign-in still
  // has to be linked.
  EXPECT_EQ(id, (json{{"anonymousId", anon}, {"userId", 1}}));

  // The next command, whatever it is, links the sign-in; then no more.
  ASSERT_EQ(run({"ls"}).status, 0);
  ASSERT_EQ(run({"whoami"}).status, 0);
  json all = batches();
  ASSERT_EQ(all.size(), 2u) << all.dump();
  ASSERT_EQ(all[0]["batch"].size(), 2u) << all[0].dump();
  EXPECT_EQ(all[0]["batch"][0]["event"], "cli_command");
  // After the login, events go out under the user's ID and not the anonymous one, and without the
  // property that the first test expects to be false.
  EXPECT_EQ(all[0]["batch"][0]["distinct_id"], "1");
  EXPECT_FALSE(all[0]["batch"][0]["properties"].contains("$process_person_profile"));
  const json& identify = all[0]["batch"][1];
  EXPECT_EQ(identify["event"], "$identify");
  EXPECT_EQ(identify["distinct_id"], "1");
  // This event ties the earlier anonymous ID to the user, so it has to carry the same value the
  // identity file held after the login.
  EXPECT_EQ(identify["properties"],
            (json{{"$anon_distinct_id", anon}, {"$lib", "skelvane-cli"}}));
  EXPECT_NE(identify["uuid"], all[0]["batch"][0]["uuid"]);
  ASSERT_EQ(all[1]["batch"].size(), 1u) << all[1].dump();
  EXPECT_EQ(all[1]["batch"][0]["properties"]["command"], "whoami");
  // The accepted batch is recorded as "merged", which is why whoami sent its own event and no
  // second link.
  EXPECT_EQ(identity(), (json{{"anonymousId", anon}, {"userId", 1}, {"merged", true}}));
}

TEST_F(TelemetryE2E, TheFirstCommandOnATerminalSaysSoOnce) {
  const std::vector<std::string> env = {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + config(),
                                        "PATH=/usr/bin:/bin", "TERM=dumb"};
  std::string shown[2];
  // Both runs share one config directory, so the second can tell that the notice was already
  // given.
  for (std::string& s : shown) {
    auto pty = PtySession::start({kTestBuildBin, "version"}, env);
    ASSERT_TRUE(pty) << pty.error().message();
    EXPECT_EQ(pty->finish(60s, &s), 0) << s;
  }
  // The terminal turns each newline into "\r\n" on output, so the expected text has to contain
  // both characters.
  const std::string version = std::string("skelvane ") + skelvane::kVersion + "\r\n";
  EXPECT_EQ(shown[0],
            version +
                "skelvane sends usage data (command names and outcomes, never arguments) to help "
                "improve it;\r\nset SKELVANE_NO_TELEMETRY=1 or DO_NOT_TRACK=1 to turn it off.\r\n");
  EXPECT_EQ(shown[1], version);
  json all = batches();
  ASSERT_EQ(all.size(), 2u) << all.dump();
  // The counterpart of the first test, where output went to a pipe and the same property was
  // false.
  for (const json& b : all) EXPECT_EQ(b["batch"][0]["properties"]["tty"], true) << b.dump();
}

}  // namespace
}  // namespace sv::e2e
