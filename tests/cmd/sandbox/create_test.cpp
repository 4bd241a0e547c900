/*
 * Checks the create command from its flags down to the HTTP body, the printed output, the exit
 * code and the stored pending entry. Three tests call the helpers createFingerprint, guestUserNote
 * and guestUserFor directly. The others drive a TestApp through run() against the fixture's
 * ScriptedServer, and setUp() has to come before run() because it sets the server, the config
 * directory and the local user name. Answers are scripted before a run and the server's request
 * log is read after it. That log lasts for a whole test, so loops over cases compare counts or
 * look at it once at the end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cmd/skelvane/sandbox/guest_user.h"
#include "cmd/skelvane/sandbox/sandbox.h"
#include "tests/api/scripted_server.h"
#include "tests/cmd/fixed_zone.h"
#include "tests/cmd/test_app.h"
#include "tests/e2e/temp_dir.h"

namespace skelvane {
namespace {

using testing::ScriptedServer;
using testing::TestApp;

// The ID s_base and the name base differ on purpose: a body with "snapshotId":"s_base" after
// --snapshot base proves that the name was resolved. The guestUser carol belongs to the snapshot
// and must not turn up in a create body.
const std::string kSnapshots =
    R"({"snapshots":[{"id":"s_base","name":"base","sourceMachineId":"m_old",)"
    R"("sourceSnapshotSeq":1,"template":{"id":"agent-browser"},"rootSizeBytes":1,)"
    R"("createdAt":"2026-06-01T00:00:00Z","status":"ready","guestUser":"carol"}]})";

// The new sandbox as the finished operation carries it.
std::string created(const std::string& guestUser) {
  // guestUser is spliced into the JSON text without escaping, so pass only names that need none.
  return R"({"id":"m_new","name":"web","state":"running","template":{"id":"agent-browser"},)"
         R"("runtime":{"ready":true},"vault":true,"guestUser":")" +
         guestUser + R"(","createdAt":"2026-06-09T10:13:00Z"})";
}

// machine is raw JSON text, not a string value. When it is empty the "machine" key is left out
// altogether, which is how the tests describe an operation that does not carry its sandbox.
std::string operation(const std::string& state, const std::string& machine) {
  return R"({"id":"op_1","machineId":"m_new","type":"create","state":")" + state +
         R"(","error":null,"createdAt":"2026-06-09T10:13:00Z","updatedAt":"2026-06-09T10:13:20Z")" +
         (machine.empty() ? "" : R"(,"machine":)" + machine) + "}";
}

// The local account is alice.
struct CreateTest : ::testing::Test {
  // googletest builds a new fixture for each TEST_F, so requests and scripted answers never leak
  // between tests, but the cases looped over inside one test share them.
  ScriptedServer srv;
  sv::e2e::TempDir dir;
  testing::FixedZone zone{"UTC0"};

  // Called by hand for each TestApp; with this spelling it is not googletest's SetUp() hook. The
  // lambda copies localUser because it runs later, inside run(), when the temporary behind the
  // default argument is already gone.
  void setUp(TestApp& t, const std::string& localUser = "alice") {
    t.signInTo(srv.url());
    t.a.configDir = dir.path();
    t.a.localUser = [localUser] { return localUser; };
  }

  // Returns copies in the order in which the log holds them, so back() is the latest create. The
  // target must match exactly, which keeps snapshot lookups and reads of a single machine out.
  std::vector<ScriptedServer::Seen> creates() {
    std::vector<ScriptedServer::Seen> out;
    for (auto& s : srv.seen())
      if (s.method == "POST" && s.target == "/v1/machines") out.push_back(s);
    return out;
  }
};

// The fingerprint identifies a request in the pending store, so a change of format here also
// changes the keys of entries already stored. Name, source, vcpus, mem and disk are written even
// when unset; most other parts appear only when given.
TEST(CreateFingerprint, NamesEveryOption) {
  skelvaneapi::CreateMachineRequest plain;
  plain.Name = "web";
  plain.TemplateID = "agent-browser";
  // An unset template version still leaves the "@" behind.
  EXPECT_EQ(createFingerprint(plain),
            "create|name=web|template=agent-browser@|vcpus=0|mem=0|disk=0");

  skelvaneapi::CreateMachineRequest full = plain;
  full.TemplateVersion = "1.2";
  full.VCPUs = 8;
  full.MemMiB = 16384;
  full.DiskGiB = 20;
  full.RootDiskGiB = 10;
  full.TimeoutSeconds = 1800;
  full.OnTimeout = "kill";
  // Zero is a given value here, not an absent one: it yields auto-suspend=0, while plain, which
  // never sets the field, has no such part.
  full.AutoSuspendAfterSeconds = 0;
  // Given as team, then env, but expected as env=dev,team=red: metadata is ordered by key, so the
  // order of the --meta flags does not make a different request.
  full.Metadata = {{"team", "red"}, {"env", "dev"}};
  full.Vault = false;
  full.Pool = "gpu";
  full.GuestUser = "bob";
  EXPECT_EQ(createFingerprint(full),
            "create|name=web|template=agent-browser@1.2|vcpus=8|mem=16384|disk=20|root=10"
            "|timeout=1800|on-timeout=kill|auto-suspend=0|meta=env=dev,team=red|no-vault|pool=gpu"
            "|user=bob");

  // Timeout and on-timeout are written as a pair as soon as either is set. With just the action
  // the seconds read 0; with just the seconds, as in the next case, the action is empty.
  skelvaneapi::CreateMachineRequest kill = plain;
  kill.OnTimeout = "kill";
  EXPECT_EQ(
      createFingerprint(kill),
      "create|name=web|template=agent-browser@|vcpus=0|mem=0|disk=0|timeout=0|on-timeout=kill");
  skelvaneapi::CreateMachineRequest timeout = plain;
  timeout.TimeoutSeconds = 60;
  EXPECT_EQ(createFingerprint(timeout),
            "create|name=web|template=agent-browser@|vcpus=0|mem=0|disk=0|timeout=60|on-timeout=");
  // An explicit true leaves no trace, since only false adds no-vault. Asking for the vault and
  // saying nothing about it therefore give the same fingerprint.
  skelvaneapi::CreateMachineRequest vault = plain;
  vault.Vault = true;
  vault.AutoSuspendAfterSeconds = 90;
  EXPECT_EQ(createFingerprint(vault),
            "create|name=web|template=agent-browser@|vcpus=0|mem=0|disk=0|auto-suspend=90");

  // A snapshot takes the place of the template part, and root=0 is written although no root size
  // was set; the template form above leaves root out in that case.
  skelvaneapi::CreateMachineRequest snap;
  snap.Name = "web";
  snap.SnapshotID = "s_base";
  snap.GuestUser = "bob";
  EXPECT_EQ(createFingerprint(snap),
            "create|name=web|snapshot=s_base|vcpus=0|mem=0|disk=0|root=0|user=bob");
}

// The note depends on three names: the one requested, the local account it came from, and the one
// the service answered with. No note appears when the answer is empty or dev, whatever was
// requested. An empty local name means there is no account to explain, so the wording stays plain.
TEST(GuestUserNote, Cases) {
  struct Case {
    std::string requested, local, user, want;
  };
  const std::string ssh = " (ssh {u}@web over your own network; skelvane ssh web as usual)";
  // Fills the name into the template by replacing the three characters of {u}. If the placeholder
  // were dropped from ssh, find() would return npos and replace() would throw.
  auto tail = [&](const std::string& u) {
    std::string s = ssh;
    s.replace(s.find("{u}"), 3, u);
    return s;
  };
  const Case cases[] = {
      {"alice", "alice", "", ""},
      {"alice", "alice", "dev", ""},
      {"", "1st.user", "dev", ""},
      {"alice", "alice", "alice", "user alice" + tail("alice")},
      {"jane_doe", "CORP\\Jane Doe", "jane_doe",
       "user jane_doe, from your username \"CORP\\\\Jane Doe\"" + tail("jane_doe")},
      {"", "1st.user", "ubuntu",
       "user ubuntu (your username \"1st.user\" cannot be a Linux user name)" + tail("ubuntu")},
      {"bob", "bob", "bob2",
       "user bob2, not bob (the sandbox could not use that name)" + tail("bob2")},
      // --user gave the name: no local account to explain.
      {"bob", "", "bob2", "user bob2" + tail("bob2")},
      // From a snapshot without --user: nothing was asked for.
      {"", "", "carol", "user carol" + tail("carol")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested + "/" + c.local + "/" + c.user);
    skelvaneapi::Machine m;
    m.Name = "web";
    m.GuestUser = c.user;
    EXPECT_EQ(guestUserNote(c.requested, c.local, m), c.want);
  }
}

// The flag wins and leaves local empty, which is what later keeps the note from explaining an
// account. Without the flag, local keeps the account name as it was and requested gets a Linux
// form of it: "CORP\Jane Doe" loses its domain, is lowercased and gets an underscore for the
// space, giving jane_doe. A name that cannot be converted, such as 1st.user, gives an empty
// request rather than an error.
TEST(GuestUserFor, FlagOrLocalAccount) {
  struct Case {
    std::string flag, local, requested, wantLocal;
  };
  const Case cases[] = {
      {"bob", "alice", "bob", ""},
      {"", "alice", "alice", "alice"},
      {"", "CORP\\Jane Doe", "jane_doe", "CORP\\Jane Doe"},
      {"", "Jane@example.com", "jane", "Jane@example.com"},
      {"", "1st.user", "", "1st.user"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag + "/" + c.local);
    TestApp t;
    // Capturing by reference is fine here because c outlives t, which is destroyed at the end of
    // each pass.
    t.a.localUser = [&] { return c.local; };
    auto got = guestUserFor(t.a, c.flag);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->requested, c.requested);
    EXPECT_EQ(got->local, c.wantLocal);
  }
  // A bad flag value is an error and is not converted: "Bob" is refused, although an account name
  // with capitals would be lowercased.
  TestApp t;
  EXPECT_EQ(guestUserFor(t.a, "Bob").error().message(),
            "create: --user: guestUser \"Bob\": want 1-32 characters of a-z, 0-9, '_' and '-', "
            "starting with a letter or '_'");
}

// Bodies are compared as parsed JSON, so key order is free, but a missing or additional key fails
// the case.
TEST_F(CreateTest, RequestBodies) {
  struct Case {
    std::vector<std::string> flags;  // after create --name web
    std::string body;
  };
  // Zero means different things for the two durations: --auto-suspend 0 is sent as 0, while
  // --timeout 0 leaves timeoutSeconds out. Durations go out in seconds, so 30m becomes 1800. The
  // local account alice is sent as guestUser for a template, but a create from a snapshot names a
  // user only when --user is given.
  const Case cases[] = {
      {{}, R"({"name":"web","templateId":"agent-browser","guestUser":"alice"})"},
      {{"--auto-suspend", "0"},
       R"({"name":"web","templateId":"agent-browser","autoSuspendAfterSeconds":0,"guestUser":"alice"})"},
      {{"--auto-suspend", "90s"},
       R"({"name":"web","templateId":"agent-browser","autoSuspendAfterSeconds":90,"guestUser":"alice"})"},
      {{"--timeout", "30m", "--on-timeout", "kill"},
       R"({"name":"web","templateId":"agent-browser","timeoutSeconds":1800,"onTimeout":"kill",)"
       R"("guestUser":"alice"})"},
      {{"--timeout", "0"}, R"({"name":"web","templateId":"agent-browser","guestUser":"alice"})"},
      {{"--template", "base",       "--template-version",
        "1.2",        "--vcpus",    "8",
        "--mem-mib",  "16384",      "--disk-gib",
        "20",         "--root-gib", "10",
        "--meta",     "team=red",   "--meta",
        "env=dev",    "--no-vault", "--pool",
        "gpu",        "--user",     "bob"},
       R"({"name":"web","templateId":"base","templateVersion":"1.2","vcpus":8,"memMiB":16384,)"
       R"("persistentDiskGiB":20,"rootDiskGiB":10,"metadata":{"env":"dev","team":"red"},)"
       R"("vault":false,"pool":"gpu","guestUser":"bob"})"},
      {{"--snapshot", "base"}, R"({"name":"web","snapshotId":"s_base"})"},
      {{"--snapshot", "s_base", "--user", "bob"},
       R"({"name":"web","snapshotId":"s_base","guestUser":"bob"})"},
      {{"--image", "base"}, R"({"name":"web","snapshotId":"s_base"})"},
      {{"--image", "base", "--snapshot", "base"}, R"({"name":"web","snapshotId":"s_base"})"},
  };
  // Every case creates, and the service finishes each at once; those from a snapshot look it up.
  srv.always("POST /v1/machines", 200, operation("succeeded", created("alice")));
  srv.always("GET /v1/snapshots", 200, kSnapshots);
  for (const Case& c : cases) {
    std::vector<std::string> args = {"create", "--name", "web"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(c.body);
    TestApp t;
    setUp(t);
    // The server remembers the creates of earlier cases, so the count before the run is needed to
    // show that this run sent exactly one.
    const size_t before = creates().size();
    ASSERT_EQ(t.run(args), 0) << t.err.str();
    // Kept in a variable because key below points into it; a second call to creates() would return
    // a different vector. The size is asserted before back() is used, or a run that sent nothing
    // would be judged by the previous case's request.
    auto sent = creates();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(nlohmann::json::parse(sent.back().body), nlohmann::json::parse(c.body));
    auto key = sent.back().headers.find("Idempotency-Key");
    ASSERT_NE(key, sent.back().headers.end());
    EXPECT_TRUE(key->second.starts_with("ik_")) << key->second;
    EXPECT_NE(t.out.str().find("web"), std::string::npos) << t.out.str();
    // Looks at the first flag alone, so a case that uses --image has to list it first. Giving both
    // flags with the same value is accepted and still warns.
    const bool deprecated = c.flags.size() >= 1 && c.flags[0] == "--image";
    EXPECT_EQ(
        t.err.str().find("create: --image is deprecated; use --snapshot.\n") != std::string::npos,
        deprecated)
        << t.err.str();
  }
}

// Wrong use ends with exit code 2, as opposed to 1 for a run that fails after asking the server.
TEST_F(CreateTest, WrongUseIsRefusedBeforeAnyRequest) {
  const char* want =
      ": want 1-32 characters of a-z, 0-9, '_' and '-', starting with a letter or '_'";
  // The cases with several mistakes pin the order of the checks: name, auto-suspend, --image
  // against --snapshot, timeout, user, and last snapshot against template. By that last check
  // --image counts as --snapshot, so its message names --snapshot even when --image was typed.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "create: --name is required"},
      {{"--name", "web", "extra"}, "create takes no arguments (got extra)"},
      {{"--name", "web", "--auto-suspend", "-1s"}, "create: --auto-suspend must not be negative"},
      {{"--name", "web", "--image", "a", "--snapshot", "b"},
       "create: --image is the deprecated name of --snapshot; give only --snapshot"},
      {{"--name", "web", "--timeout", "-1m"}, "create: --timeout must be positive"},
      {{"--name", "web", "--user", "root"}, "create: --user: guestUser \"root\" is reserved"},
      {{"--name", "web", "--user", "systemd-x"},
       "create: --user: guestUser \"systemd-x\" is reserved"},
      {{"--name", "web", "--user", "Bob"}, std::string("create: --user: guestUser \"Bob\"") + want},
      {{"--name", "web", "--snapshot", "base", "--template", "agent-browser"},
       "create: --snapshot and --template are exclusive"},
      {{"--name", "web", "--snapshot", "base", "--template-version", "1"},
       "create: --snapshot and --template are exclusive"},
      {{"--name", "web", "--image", "base", "--template", "x"},
       "create: --snapshot and --template are exclusive"},
      // The first failing check decides.
      {{"--auto-suspend", "-1s", "--timeout", "-1s"}, "create: --name is required"},
      {{"--name", "web", "--timeout", "-1s", "--auto-suspend", "-1s", "--image", "a", "--snapshot",
        "b"},
       "create: --auto-suspend must not be negative"},
      {{"--name", "web", "--timeout", "-1s", "--image", "a", "--snapshot", "b"},
       "create: --image is the deprecated name of --snapshot; give only --snapshot"},
      {{"--name", "web", "--user", "root", "--timeout", "-1s"},
       "create: --timeout must be positive"},
      {{"--name", "web", "--snapshot", "base", "--template", "x", "--user", "root"},
       "create: --user: guestUser \"root\" is reserved"},
  };
  for (const auto& [flags, msg] : cases) {
    SCOPED_TRACE(msg);
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), flags.begin(), flags.end());
    TestApp t;
    setUp(t);
    EXPECT_EQ(t.run(args), 2);
    // The prefix and the newline are part of the match, so msg must be the whole line and not just
    // its beginning.
    EXPECT_NE(t.err.str().find("skelvane: " + msg + "\n"), std::string::npos) << t.err.str();
    EXPECT_EQ(t.out.str(), "");
  }
  // Checked once after the loop, which covers all cases since they share one server.
  EXPECT_TRUE(srv.seen().empty());
}

// Whether the snapshot exists can be known only after the list is read, so this fails with 1 and
// not with the usage code 2.
TEST_F(CreateTest, UnknownSnapshotSendsNoCreate) {
  srv.answer("GET /v1/snapshots", 200, kSnapshots);
  TestApp t;
  setUp(t);
  EXPECT_EQ(t.run({"create", "--name", "web", "--snapshot", "nope"}), 1);
  EXPECT_NE(t.err.str().find("no snapshot with ID or name \"nope\""), std::string::npos)
      << t.err.str();
  // Looks at creates() and not at the whole log, because the lookup itself is a request.
  EXPECT_TRUE(creates().empty());
}

// The table goes to stdout and the note to stderr, so output that is piped on holds the table
// without the note.
TEST_F(CreateTest, NoteAfterTheTable) {
  struct Case {
    std::string local, answeredUser, note;  // note empty: none printed
  };
  const Case cases[] = {
      {"alice", "alice",
       "user alice (ssh alice@web over your own network; skelvane ssh web as usual)\n"},
      {"1st.user", "ubuntu",
       "user ubuntu (your username \"1st.user\" cannot be a Linux user name) (ssh ubuntu@web over "
       "your own network; skelvane ssh web as usual)\n"},
      {"alice", "dev", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local + "/" + c.answeredUser);
    srv.answer("POST /v1/machines", 200, operation("succeeded", created(c.answeredUser)));
    TestApp t;
    setUp(t, c.local);
    ASSERT_EQ(t.run({"create", "--name", "web"}), 0) << t.err.str();
    EXPECT_NE(t.out.str().find("web"), std::string::npos);
    const std::string err = t.err.str();
    if (c.note.empty()) {
      // Looks for any "user " at all, so a note with an unexpected wording is caught too.
      EXPECT_EQ(err.find("user "), std::string::npos) << err;
    } else {
      // Without this check the subtraction below would wrap around for a short err, and substr()
      // would throw instead of reporting a failure.
      ASSERT_GE(err.size(), c.note.size());
      // Only the end is compared, which shows that the note comes last, after whatever else was
      // written to stderr.
      EXPECT_EQ(err.substr(err.size() - c.note.size()), c.note);
    }
  }
}

// The sandbox is gone by the time it is read for the table: the run fails without a note.
TEST_F(CreateTest, UnreadableNewSandboxFailsWithoutNote) {
  // The operation succeeds but carries no machine, which forces the separate read of m_new that is
  // answered with 404 below.
  srv.answer("POST /v1/machines", 200, operation("succeeded", ""));
  srv.answer("GET /v1/machines/m_new", 404,
             R"({"error":{"code":"not_found","message":"no such sandbox"}})");
  TestApp t;
  setUp(t);
  EXPECT_EQ(t.run({"create", "--name", "web"}), 1);
  EXPECT_EQ(t.out.str(), "");
  EXPECT_NE(t.err.str().find("no such sandbox"), std::string::npos) << t.err.str();
  EXPECT_EQ(t.err.str().find("user alice"), std::string::npos) << t.err.str();
}

// Without waiting the pending entry stays, keyed by the server and the fingerprint.
TEST_F(CreateTest, NoWaitKeepsTheEntryUnderItsFingerprint) {
  // Both cases create; only the second looks up a snapshot.
  srv.always("POST /v1/machines", 200, operation("queued", ""));
  srv.answer("GET /v1/snapshots", 200, kSnapshots);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "create|name=web|template=agent-browser@|vcpus=0|mem=0|disk=0|user=alice"},
      {{"--snapshot", "base", "--auto-suspend", "0", "--meta", "a=1"},
       "create|name=web|snapshot=s_base|vcpus=0|mem=0|disk=0|root=0|auto-suspend=0|meta=a=1"},
  };
  for (const auto& [flags, fingerprint] : cases) {
    SCOPED_TRACE(fingerprint);
    // A directory for each case, so the store that is read back holds nothing from the other run.
    sv::e2e::TempDir config;
    std::vector<std::string> args = {"create", "--name", "web", "--no-wait"};
    args.insert(args.end(), flags.begin(), flags.end());
    TestApp t;
    setUp(t);
    // Has to follow setUp(), which points configDir at the fixture's directory.
    t.a.configDir = config.path();
    ASSERT_EQ(t.run(args), 0) << t.err.str();
    EXPECT_EQ(t.out.str(), "op_1\n");
    EXPECT_EQ(t.err.str().find("user alice"), std::string::npos) << t.err.str();
    std::ifstream in(config.file("pending-ops.json"));
    ASSERT_TRUE(in) << "no pending store";
    const nlohmann::json store = nlohmann::json::parse(in);
    // The key joins server URL and fingerprint, so the same command against another server is a
    // different entry. The first case also shows that the local account is part of the
    // fingerprint, as user=alice.
    EXPECT_TRUE(store["entries"].contains(srv.url() + "|" + fingerprint)) << store.dump();
  }
}

// Help goes to stderr with exit code 0. The hidden flags still work, as RequestBodies shows; they
// are just not listed. Searching with one dash also finds a flag printed with two.
TEST_F(CreateTest, HelpLeavesTheDeprecatedFlagsOut) {
  TestApp t;
  setUp(t);
  EXPECT_EQ(t.run({"create", "-h"}), 0);
  const std::string help = t.err.str();
  for (const char* shown : {"-name", "-template-version", "-snapshot", "-auto-suspend", "-user"})
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
  for (const char* hidden : {"-vcpus", "-mem-mib", "-disk-gib", "-root-gib", "-image"})
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
  EXPECT_TRUE(srv.seen().empty());
}

}  // namespace
}  // namespace skelvane
