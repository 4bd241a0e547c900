// The usage event of a command, as the capture endpoint receives it, and the identity file
// kept beside it. The endpoint is a scripted fake, so every batch is checked as sent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "cmd/skelvane/frame/build_settings.h"
#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/frame/version.h"
#include "cmd/skelvane/telemetry/telemetry.h"
#include "internal/json.h"
#include "pkg/skelvaneapi/errors.h"
#include "tests/api/scripted_server.h"
#include "tests/cmd/test_app.h"
#include "tests/e2e/temp_dir.h"
#include "tests/read_file.h"

namespace skelvane {
namespace {

using testing::ScriptedServer;
using testing::TestApp;

// A version 4 UUID in lower case: the third group opens with 4 and the fourth with 8, 9, a or b.
// The pattern has no anchors, so regex_match tests a whole string with it while regex_replace
// finds the IDs inside a body.
const std::regex kUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
const std::string kOK = R"({"status":1})";

using sv::testutil::readFile;

// Replaces the file's content if it exists. The stream is a temporary, so it is closed, and the
// text written out, before the function returns.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// One installation: a state directory that outlives the apps of the commands run in it, and
// the capture endpoint they report to.
struct TelemetryTest : ::testing::Test {
  sv::e2e::TempDir dir;
  ScriptedServer capture;
  // Copied into the app by newApp, so a variable has to be set before the app is built to be seen
  // by its command.
  std::map<std::string, std::string> env;

  std::string stateDir() const { return dir.path() + "/skelvane"; }
  std::string identityPath() const { return stateDir() + "/telemetry.json"; }
  void storeIdentity(const std::string& json) {
    // The result is ignored because the directory is already there when a test stores an identity
    // a second time or after a command has made it.
    mkdir(stateDir().c_str(), 0700);
    writeFile(identityPath(), json);
  }

  // An app as the entry builds it, but on a fake clock that has run 1.2345678 s since start.
  std::unique_ptr<TestApp> newApp() {
    // On the heap, because the app's getenv holds the address of its TestApp, and moving the
    // object would leave it pointing at the old one.
    auto t = std::make_unique<TestApp>();
    t->env = env;
    t->a.configDir = stateDir();
    t->a.telemetryHost = capture.url();
    t->a.telemetryKey = "phc_testkey";
    t->a.started = sv::Time::unix(1781000000, 0);
    // 1.2345678 s after started is 1234.5678 ms, reported as 1234: the fraction is cut, where
    // rounding would give 1235. The same instant is the event's timestamp, 10:13:21.2345678Z, with
    // the trailing zeros of the nanoseconds dropped.
    t->a.now = [] { return sv::Time::unix(1781000001, 234567800); };
    return t;
  }

  // Runs the command line and then reports it, as the entry does.
  int runTracked(TestApp& t, const std::vector<std::string>& args, bool cancelled = false) {
    sv::Context ctx;
    // Cancelled before the command starts, so its first request already finds the context done and
    // the outcome does not depend on timing.
    if (cancelled) ctx.cancel();
    sv::Error err = run(t.a, ctx, args);
    // The status is derived from the error of the run, and both go to trackCommand, which is
    // called last because it describes a finished command.
    int status = exitCode(t.a, err);
    trackCommand(t.a, args, err, status);
    return status;
  }
  // For tests that look only at what was sent or stored: the app, its output and the status are
  // dropped.
  void runTracked(const std::vector<std::string>& args) {
    auto t = newApp();
    runTracked(*t, args);
  }

  // The recorded batches, parsed.
  std::vector<nlohmann::json> batches() {
    // The endpoint records across the whole test, so a test's second command is at index 1. A body
    // that does not parse fails the test and is left out, which shifts the later indexes.
    std::vector<nlohmann::json> out;
    for (const auto& s : capture.seen()) {
      EXPECT_EQ(s.method + " " + s.target, "POST /batch/");
      auto doc = sv::json::parse(s.body);
      EXPECT_TRUE(doc) << s.body;
      if (doc) out.push_back(*doc);
    }
    return out;
  }
  // Uses EXPECT, since ASSERT cannot return from a function with a result, and hands back a null
  // value when nothing came, so that back() is not called on an empty vector.
  nlohmann::json onlyBatch() {
    auto all = batches();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? nlohmann::json() : all.back();
  }
  // A file that does not parse fails the test and reads as null, whose size is 0, so it cannot
  // pass for an identity with one key.
  nlohmann::json identity() {
    auto doc = sv::json::parse(readFile(identityPath()));
    EXPECT_TRUE(doc) << readFile(identityPath());
    return doc ? *doc : nlohmann::json();
  }
};

// The properties every event of these tests has in common; each case adds its own.
nlohmann::json baseProperties() {
  // These hold for an empty environment and no sign-in: no agent, no CI, auth_kind none.
  // $process_person_profile is absent because it depends on who the event is sent for.
  return {{"$lib", "skelvane-cli"}, {"$lib_version", kVersion}, {"agent", ""},
          {"arch", kArch},          {"auth_kind", "none"},       {"ci", false},
          {"cli_version", kVersion}, {"duration_ms", 1234},       {"os", kOS}};
}

// Checks the first event byte for byte, key order included, then the identity file it left, then
// that a second command reuses that file. The fixture does not create the state directory, so the
// first command starts without one.
TEST_F(TelemetryTest, AFirstCommandSendsOneEventUnderANewAnonymousID) {
  capture.answer("POST /batch/", 200, kOK);
  auto t = newApp();
  EXPECT_EQ(runTracked(*t, {"version"}), 0);
  EXPECT_EQ(t->out.str(), std::string("skelvane ") + kVersion + "\n");
  // Not a terminal: no notice.
  EXPECT_EQ(t->err.str(), "");

  // Kept in a variable of its own, because seen below refers into it.
  const auto all = capture.seen();
  ASSERT_EQ(all.size(), 1u);
  const auto& seen = all[0];
  EXPECT_EQ(seen.headers.find("Content-Type")->second, "application/json");
  // The two IDs are random, and regex_replace swaps every match, so distinct_id and uuid both
  // become UUID and the rest can be compared as text.
  std::string body = std::regex_replace(seen.body, kUUID, "UUID");
  EXPECT_EQ(body, std::string(R"({"api_key":"phc_testkey","batch":[{"event":"cli_command",)") +
                      R"("distinct_id":"UUID","uuid":"UUID","timestamp":"2026-06-09T10:13:21.2345678Z",)" +
                      R"("properties":{"$lib":"skelvane-cli","$lib_version":")" + kVersion +
                      R"(","$process_person_profile":false,"agent":"","arch":")" + kArch +
                      R"(","auth_kind":"none","ci":false,"cli_version":")" + kVersion +
                      R"(","command":"version","duration_ms":1234,"exit_code":0,"flags":null,)" +
                      R"("os":")" + kOS + R"(","success":true}}]})");

  // The anonymous ID is the one kept, compact, owner-only.
  auto batch = onlyBatch();
  const std::string anon = batch["batch"][0]["distinct_id"];
  // The event's own uuid is separate from the anonymous ID; one value used for both would have
  // passed the comparison above.
  EXPECT_NE(anon, batch["batch"][0]["uuid"]);
  EXPECT_EQ(readFile(identityPath()), R"({"anonymousId":")" + anon + "\"}\n");
  struct stat st;
  ASSERT_EQ(stat(identityPath().c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next command reports under the same ID and leaves the file alone.
  storeIdentity(R"({"anonymousId":")" + anon + R"(","unknownKey":1})");
  capture.answer("POST /batch/", 200, kOK);
  runTracked({"version"});
  auto both = batches();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]["batch"][0]["distinct_id"], anon);
  // The stored text has an extra key and no final newline, unlike what the program wrote above, so
  // a rewrite would show here even if the ID stayed the same.
  EXPECT_EQ(readFile(identityPath()), R"({"anonymousId":")" + anon + R"(","unknownKey":1})");
}

// What a lookup of a missing sandbox returns.
sv::Error notFound() {
  // The API error sits under a wrapper with the text "get box", so the api and not_found of the
  // event show that trackCommand looks through the wrapping.
  skelvaneapi::Error body;
  body.Code = "not_found";
  body.Message = "sandbox box not found";
  return sv::Error::wrap("get box", sv::makeError<skelvaneapi::APIError>(404, body));
}

// Runs or reports one command line per case and compares the event's whole property set, so an
// unexpected extra property fails as well as a missing one.
TEST_F(TelemetryTest, TheEventDescribesTheOutcome) {
  struct Case {
    std::string name;
    // Also what command, subcommand and flags are read from: `keys create -h` gives keys and
    // create. Flag names come without dashes, and one the command does not define is left out, as
    // --bogus is in the flag parse case.
    std::vector<std::string> args;
    // The command's own error and status, for outcomes a local run cannot produce; without
    // them the command line runs.
    std::optional<std::pair<sv::Error, int>> outcome;
    // Has an effect only when outcome is empty, since it is passed to runTracked.
    bool cancelled;
    std::map<std::string, std::string> env;
    nlohmann::json props;  // besides baseProperties
  } cases[] = {
      {"success", {"version"}, {}, false, {},
       {{"command", "version"}, {"success", true}, {"exit_code", 0}, {"flags", nullptr}}},
      {"usage error", {"frobnicate", "--x"}, {}, false, {},
       {{"command", "unknown"}, {"success", false}, {"exit_code", 2}, {"flags", nullptr},
        {"error_type", "usage"}}},
      {"flag parse error", {"--insecure-skip-verify", "create", "--name", "n", "--bogus"}, {},
       false, {},
       {{"command", "create"}, {"success", false}, {"exit_code", 2},
        {"flags", {"insecure-skip-verify", "name"}}, {"error_type", "usage"}}},
      {"help request", {"--help"}, {}, false, {},
       {{"command", ""}, {"success", true}, {"exit_code", 0}, {"flags", nullptr}}},
      {"command help", {"keys", "create", "-h"}, {}, false, {},
       {{"command", "keys"}, {"subcommand", "create"}, {"success", true}, {"exit_code", 0},
        {"flags", nullptr}}},
      {"api error",
       {"get", "box"},
       std::pair{notFound(), 1},
       false, {},
       {{"command", "get"}, {"success", false}, {"exit_code", 1}, {"flags", nullptr},
        {"error_type", "api"}, {"error_code", "not_found"}}},
      // The command's context is cancelled before its request; the event still goes.
      {"cancelled", {"ls", "--json"}, {}, true, {{"SKELVANE_API_KEY", "svk_abc"}},
       {{"command", "ls"}, {"success", false}, {"exit_code", 1}, {"flags", {"json"}},
        {"error_type", "cancelled"}, {"auth_kind", "api_key"}}},
      {"remote status", {"exec", "box", "--", "false"}, std::pair{sv::makeError<exitStatusError>(3), 3},
       false, {},
       {{"command", "exec"}, {"success", false}, {"exit_code", 3}, {"flags", nullptr},
        {"error_type", "exit_status"}}},
      {"other failure", {"snapshot", "rm", "s"}, std::pair{sv::Error::make("boom"), 1}, false,
       {{"CI", "true"}, {"CURSOR_TRACE_ID", "t"}},
       {{"command", "snapshot"}, {"subcommand", "rm"}, {"success", false}, {"exit_code", 1},
        {"flags", nullptr}, {"error_type", "cli"}, {"ci", true}, {"agent", "cursor"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer cap;
    cap.answer("POST /batch/", 200, kOK);
    // Replaces the variables of the case before, and comes before newApp, which copies them.
    env = c.env;
    auto t = newApp();
    // newApp has set the fixture's endpoint; pointing the app at the case's own one keeps the
    // count of requests at one per case.
    t->a.telemetryHost = cap.url();
    if (c.outcome) {
      // The command itself is not run here; its error and status are given as if it had ended that
      // way.
      trackCommand(t->a, c.args, c.outcome->first, c.outcome->second);
    } else {
      runTracked(*t, c.args, c.cancelled);
    }
    // Fatal, because the next lines index the first request.
    ASSERT_EQ(cap.seen().size(), 1u);
    auto doc = sv::json::parse(cap.seen()[0].body);
    ASSERT_TRUE(doc);
    const auto& events = (*doc)["batch"];
    ASSERT_EQ(events.size(), 1u);
    nlohmann::json want = baseProperties();
    // Values of the case win over the common ones: the "other failure" case turns ci from false to
    // true and agent from empty to cursor.
    want.update(c.props);
    // No user ID in any of these: an anonymous or a key's ID.
    want["$process_person_profile"] = false;
    EXPECT_EQ(events[0]["properties"], want) << events[0]["properties"].dump();
  }
}


// The events of the only batch, each as {event, distinct_id, properties}, without the
// volatile uuid and timestamp, which are checked by form.
std::vector<nlohmann::json> eventsOf(const nlohmann::json& batch) {
  // What is left of a cli_command event after the erasures below is $process_person_profile, if it
  // was sent, so an expected empty object also says that it was not. An $identify event keeps its
  // full properties.
  std::vector<nlohmann::json> out;
  for (const auto& e : batch["batch"]) {
    EXPECT_TRUE(std::regex_match(e["uuid"].get<std::string>(), kUUID)) << e.dump();
    EXPECT_EQ(e["timestamp"], "2026-06-09T10:13:21.2345678Z");
    nlohmann::json p = e["properties"];
    // Only what identity decides; the rest is another test's.
    for (const char* k : {"command", "$lib", "$lib_version", "agent", "arch", "auth_kind", "ci",
                          "cli_version", "duration_ms", "exit_code", "flags", "os", "success",
                          "subcommand", "error_type", "error_code"}) {
      // Erasing a key that is not there does nothing, so the one list serves events with and
      // without a subcommand or an error.
      if (e["event"] == "cli_command") p.erase(k);
    }
    out.push_back({{"event", e["event"]}, {"distinct_id", e["distinct_id"]}, {"properties", p}});
  }
  return out;
}

// Stands for what a command learns from the service about the signed-in user; the ID 42 gives the
// login u42. Tests put it into service.me, from which trackCommand takes the user.
skelvaneapi::Me trackUser(int64_t id) {
  skelvaneapi::Me me;
  me.UserID = id;
  me.Login = "u" + std::to_string(id);
  return me;
}

// Follows the identity file through three commands: the ID alone, then with userId, then with
// merged as well. merged appears once a batch with the identify event got status 200, and it stops
// further identify events.
TEST_F(TelemetryTest, ASignInIsLinkedOnceABatchWithTheIdentifyEventIsTaken) {
  const std::string anon = "3f0c8a52-7d1e-4b6a-9c2d-5e8f1a2b3c4d";
  storeIdentity(R"({"anonymousId":")" + anon + "\"}\n");
  // The user ID is a string in events and a number in the file.
  const nlohmann::json identify = {{"event", "$identify"},
                                   {"distinct_id", "42"},
                                   {"properties", {{"$anon_distinct_id", anon}, {"$lib", "skelvane-cli"}}}};
  const nlohmann::json command = {
      {"event", "cli_command"}, {"distinct_id", "42"}, {"properties", nlohmann::json::object()}};

  // The login learns the user; its batch is refused, so the link waits.
  capture.answer("POST /batch/", 503, "try later");
  {
    auto t = newApp();
    t->a.service.me = trackUser(42);
    trackCommand(t->a, {"login"}, {}, 0);
  }
  // One request carries both events, the command first and the identify event second. The command
  // is already sent under the user's ID.
  EXPECT_EQ(eventsOf(onlyBatch()), (std::vector<nlohmann::json>{command, identify}));
  // The refused batch still leaves the user ID on disk, without merged, so a later command knows
  // there is a link to send.
  EXPECT_EQ(readFile(identityPath()), R"({"anonymousId":")" + anon + R"(","userId":42})" "\n");

  // Any next command of that user tries again, and this time it is taken.
  capture.answer("POST /batch/", 200, kOK);
  // The test does not set service.me on this app, so the 42 of the next batch comes from the
  // identity file.
  runTracked({"--help"});
  auto all = batches();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(eventsOf(all[1]), (std::vector<nlohmann::json>{command, identify}));
  EXPECT_EQ(readFile(identityPath()),
            R"({"anonymousId":")" + anon + R"(","userId":42,"merged":true})" "\n");

  // From then on no identify event, and the file stays as it is.
  capture.answer("POST /batch/", 200, kOK);
  {
    auto t = newApp();
    t->a.service.me = trackUser(42);  // whoami: the same user again
    trackCommand(t->a, {"whoami"}, {}, 0);
  }
  all = batches();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(eventsOf(all[2]), (std::vector<nlohmann::json>{command}));
  EXPECT_EQ(readFile(identityPath()),
            R"({"anonymousId":")" + anon + R"(","userId":42,"merged":true})" "\n");
}

// User 42 is already linked to the stored ID, so user 7 must not be linked to it too: the sign-in
// draws a new ID and links that one. The logout half then checks what is kept and what goes.
TEST_F(TelemetryTest, AnotherUserGetsANewAnonymousIDAndALogoutStartsAfresh) {
  const std::string anon = "3f0c8a52-7d1e-4b6a-9c2d-5e8f1a2b3c4d";
  storeIdentity(R"({"anonymousId":")" + anon + R"(","userId":42,"merged":true})");

  capture.answer("POST /batch/", 200, kOK);
  {
    auto t = newApp();
    t->a.service.me = trackUser(7);
    trackCommand(t->a, {"login", "--device"}, {}, 0);
  }
  auto stored = identity();
  const std::string second = stored["anonymousId"];
  EXPECT_TRUE(std::regex_match(second, kUUID)) << second;
  EXPECT_NE(second, anon);
  // One command is enough for all three keys: its batch got a 200, so merged is set at once.
  EXPECT_EQ(stored, (nlohmann::json{{"anonymousId", second}, {"userId", 7}, {"merged", true}}));
  auto events = eventsOf(onlyBatch());
  ASSERT_EQ(events.size(), 2u);
  // The link names the new ID; with the old one, the anonymous events of user 42 would be tied to
  // user 7.
  EXPECT_EQ(events[1]["properties"]["$anon_distinct_id"], second);
  EXPECT_EQ(events[1]["distinct_id"], "7");

  // A failed logout changes nothing; a successful one forgets the user and the anonymous ID.
  capture.answer("POST /batch/", 200, kOK);
  {
    auto t = newApp();
    // The command is not run; the error and status 1 it is reported with are what make
    // trackCommand leave the file as it is.
    trackCommand(t->a, {"logout"}, sv::Error::make("remove credentials.json: denied"), 1);
  }
  EXPECT_EQ(identity(), stored);
  capture.answer("POST /batch/", 200, kOK);
  runTracked({"logout"});
  auto all = batches();
  ASSERT_EQ(all.size(), 3u);
  // The logout itself is still the user's.
  EXPECT_EQ(all[2]["batch"][0]["distinct_id"], "7");
  auto fresh = identity();
  // One key means that userId and merged are gone as well.
  EXPECT_EQ(fresh.size(), 1u) << fresh.dump();
  EXPECT_TRUE(std::regex_match(fresh["anonymousId"].get<std::string>(), kUUID));
  EXPECT_NE(fresh["anonymousId"], second);
}

// The stored user 42 is not yet merged and the app reports user 7, which without a key would lead
// to a new ID and an identify event. Under a key neither happens.
TEST_F(TelemetryTest, UnderAnAPIKeyTheKeysHashIsTheIDAndNothingIsIdentified) {
  storeIdentity(R"({"anonymousId":"3f0c8a52-7d1e-4b6a-9c2d-5e8f1a2b3c4d","userId":42})");
  // The spaces and the line feed are trimmed before hashing, since the expected ID is the hash of
  // the bare svk_abc.
  env["SKELVANE_API_KEY"] = "  svk_abc\n";
  // Two rounds show that the ID stays the same and that the first leaves nothing behind that
  // changes the second.
  for (int i = 0; i < 2; ++i) {
    capture.answer("POST /batch/", 200, kOK);
    auto t = newApp();
    t->a.service.me = trackUser(7);
    trackCommand(t->a, {"whoami"}, {}, 0);
  }
  auto all = batches();
  ASSERT_EQ(all.size(), 2u);
  for (const auto& batch : all) {
    ASSERT_EQ(batch["batch"].size(), 1u) << batch.dump();
    const auto& e = batch["batch"][0];
    // The first 8 bytes of SHA-256("svk_abc").
    EXPECT_EQ(e["distinct_id"], "key_0c21d50c4ce8df64");
    EXPECT_EQ(e["properties"]["$process_person_profile"], false);
    EXPECT_EQ(e["properties"]["auth_kind"], "api_key");
  }
  // The user learnt under a key does not replace the stored one.
  EXPECT_EQ(identity(), (nlohmann::json{{"anonymousId", "3f0c8a52-7d1e-4b6a-9c2d-5e8f1a2b3c4d"},
                                        {"userId", 42}}));

  // A sign-in while a key is in force starts a new anonymous identity.
  capture.answer("POST /batch/", 200, kOK);
  // service.me is unset here, so nothing names a user; the login alone drops 42 and its ID. The
  // temporary app lives until the statement ends, long enough for the call.
  trackCommand(newApp()->a, {"login"}, {}, 0);
  EXPECT_EQ(identity().size(), 1u) << identity().dump();
  EXPECT_NE(identity()["anonymousId"], "3f0c8a52-7d1e-4b6a-9c2d-5e8f1a2b3c4d");
}

TEST_F(TelemetryTest, ABrokenIdentityFileIsReplaced) {
  // An empty file, cut-off JSON, a wrong top-level type, an empty ID, an ID of the wrong type and
  // a missing ID. In the last case the user ID is dropped too, since the file ends up with one
  // key.
  for (const char* broken : {"", "{", "[]", R"({"anonymousId":""})", R"({"anonymousId":7})",
                             R"({"userId":42})"}) {
    SCOPED_TRACE(broken);
    storeIdentity(broken);
    capture.answer("POST /batch/", 200, kOK);
    runTracked({"version"});
    auto stored = identity();
    EXPECT_EQ(stored.size(), 1u) << stored.dump();
    EXPECT_TRUE(std::regex_match(stored["anonymousId"].get<std::string>(), kUUID));
    // The endpoint is shared by the rounds, so the newest batch is this round's. The ID sent has
    // to be the one stored, or the next command would report under another.
    EXPECT_EQ(batches().back()["batch"][0]["distinct_id"], stored["anonymousId"]);
  }
}

// The limit goes with the app object: the other tests send many events from this one process, each
// from a new TestApp. Here the first call succeeds and the second reports a failure, so success
// tells which one was sent.
TEST_F(TelemetryTest, OnlyTheFirstCallOfAProcessSends) {
  capture.answer("POST /batch/", 200, kOK);
  auto t = newApp();
  trackCommand(t->a, {"ssh", "box"}, {}, 0);
  trackCommand(t->a, {"ssh", "box"}, sv::Error::make("exec ssh: not found"), 1);
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_EQ(batches()[0]["batch"][0]["properties"]["success"], true);
}

// One command in an installation of its own, reporting to an endpoint of its own that expects
// an event or none; what it sent and whether it kept an identity file.
struct Isolated {
  // Copied out, because the server is gone when runIsolated returns.
  std::vector<ScriptedServer::Seen> seen;
  bool identityKept;
};
// expectSent only decides whether an answer is scripted; the callers check the result. An empty
// storedServer means that no credentials file is written.
Isolated runIsolated(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, bool expectSent,
                     const std::string& key = "phc_testkey",
                     const std::string& storedServer = "") {
  sv::e2e::TempDir home;
  ScriptedServer cap;
  if (expectSent) cap.answer("POST /batch/", 200, kOK);
  TestApp t;
  t.env = env;
  t.a.configDir = home.file("skelvane");
  t.a.telemetryHost = cap.url();
  t.a.telemetryKey = key;
  // A stored sign-in for the given server. Its tokens run to 2099, far past the fake clock's 2026,
  // so it counts as a current session.
  if (!storedServer.empty()) {
    mkdir(t.a.configDir.c_str(), 0700);
    writeFile(home.file("skelvane/credentials.json"),
              R"({"server":")" + storedServer +
                  R"(","accessToken":"a","accessExpiresAt":"2099-01-01T00:00:00Z",)"
                  R"("refreshToken":"r","refreshExpiresAt":"2099-01-01T00:00:00Z"})");
    // The stream creates the file with the mode the umask allows, so it is narrowed to the owner
    // afterwards.
    chmod(home.file("skelvane/credentials.json").c_str(), 0600);
  }
  sv::Context ctx;
  sv::Error err = run(t.a, ctx, args);
  trackCommand(t.a, args, err, exitCode(t.a, err));
  struct stat st;
  // Only the file's presence matters, so st is filled but not read.
  return {cap.seen(), stat(home.file("skelvane/telemetry.json").c_str(), &st) == 0};
}

// The values 1, yes and true switch telemetry off, while 0 and " FaLsE " do not, so blanks and
// case are ignored. An empty key switches it off as well.
TEST(Telemetry, NothingIsSentOrKeptWhenTurnedOffOrWithoutAKey) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string key;
    bool sent;
  } cases[] = {
      {{}, "phc_testkey", true},
      {{{"DO_NOT_TRACK", " FaLsE "}}, "phc_testkey", true},
      {{{"SKELVANE_NO_TELEMETRY", "0"}}, "phc_testkey", true},
      {{{"DO_NOT_TRACK", "1"}}, "phc_testkey", false},
      {{{"DO_NOT_TRACK", "yes"}}, "phc_testkey", false},
      {{{"DO_NOT_TRACK", "true"}}, "phc_testkey", false},
      {{{"SKELVANE_NO_TELEMETRY", "1"}}, "phc_testkey", false},
      {{}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env) + " key " + c.key);
    Isolated r = runIsolated({"version"}, c.env, c.sent, c.key);
    EXPECT_EQ(r.seen.size(), c.sent ? 1u : 0u);
    // No identity is created for a command that reports nothing.
    EXPECT_EQ(r.identityKept, c.sent);
  }
}

// The server is worked out from flag, environment and stored sign-in, and an event goes out only
// if the result is the default one. A trailing slash or a leading space still names the default.
TEST(Telemetry, OnlyTheDefaultServerGetsEvents) {
  const std::string def = settings::defaultServer;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string storedServer;  // credentials.json's server, when not empty
    bool sent;
  } cases[] = {
      {"default", {"version"}, {}, "", true},
      {"default named by flag", {"--server", def + "/", "version"}, {}, "", true},
      {"default named by flag after the command", {"logout", "--server= " + def}, {}, "", true},
      {"default named in the environment", {"version"}, {{"SKELVANE_SERVER", def}}, "", true},
      {"default stored", {"version"}, {}, def, true},
      {"flag", {"--server", "https://other.example", "version"}, {}, "", false},
      {"flag without scheme", {"--server=other.example", "version"}, {}, "", false},
      {"environment", {"version"}, {{"SKELVANE_SERVER", "https://other.example"}}, "", false},
      {"second variable", {"version"}, {{"SKELVANE_API_URL", "http://127.0.0.1:1"}}, "", false},
      {"stored", {"version"}, {}, "https://other.example", false},
      {"under a key the stored server plays no part", {"version"},
       {{"SKELVANE_API_KEY", "svk_abc"}}, "https://other.example", true},
      {"under a key", {"version"},
       {{"SKELVANE_API_KEY", "svk_abc"}, {"SKELVANE_SERVER", "https://other.example"}}, "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Isolated r = runIsolated(c.args, c.env, c.sent, "phc_testkey", c.storedServer);
    // Fatal, because seen[0] is read below when an event is expected.
    ASSERT_EQ(r.seen.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(r.identityKept, c.sent);
    if (c.sent) {
      // The key is asked first, as it outranks a stored sign-in: with both present the event says
      // api_key, and the other server in the credentials does not stop it.
      const char* kind = c.env.contains("SKELVANE_API_KEY") ? "api_key"
                         : c.storedServer.empty()           ? "none"
                                                            : "session";
      auto doc = sv::json::parse(r.seen[0].body);
      ASSERT_TRUE(doc);
      EXPECT_EQ((*doc)["batch"][0]["properties"]["auth_kind"], kind);
    }
  }
}

TEST_F(TelemetryTest, NoArgumentOrValueEverLeavesTheMachine) {
  // The marker sekrit stands where a user's own text can be: an argument, a flag's value in both
  // spellings, an unknown flag's value, a subcommand, and a word after --.
  const std::vector<std::vector<std::string>> lines = {
      {"frobnicate", "sekrit-1"},
      {"login", "--provider", "sekrit-2", "--invite-code=sekrit-3"},
      {"--ca-cert", "/tmp/sekrit-4.pem", "version"},
      {"create", "--name", "sekrit-5", "--bogus=sekrit-6"},
      {"keys", "rm", "sekrit-7", "sekrit-8"},
      {"snapshot", "sekrit-9", "--json"},
      {"--", "sekrit-10"},
  };
  for (const auto& args : lines) {
    capture.answer("POST /batch/", 200, kOK);
    runTracked(args);
  }
  auto seen = capture.seen();
  // Lines that fail to parse are reported too, so the count matches the lines and the search below
  // covers all of them.
  ASSERT_EQ(seen.size(), lines.size());
  for (const auto& s : seen) EXPECT_EQ(s.body.find("sekrit"), std::string::npos) << s.body;
  EXPECT_EQ(readFile(identityPath()).find("sekrit"), std::string::npos);
  // What they do say: the words of the program and the names of flags.
  auto last = [&](size_t i) { return sv::json::parse(seen[i].body).value()["batch"][0]["properties"]; };
  // Sorted by name: they were typed as provider, then invite-code.
  EXPECT_EQ(last(1)["flags"], (nlohmann::json{"invite-code", "provider"}));
  EXPECT_EQ(last(5)["command"], "snapshot");
  // A word that is not a known subcommand is reported as other, which keeps sekrit-9 out of the
  // event.
  EXPECT_EQ(last(5)["subcommand"], "other");
  EXPECT_EQ(last(6)["command"], "unknown");
}

}  // namespace
}  // namespace skelvane
