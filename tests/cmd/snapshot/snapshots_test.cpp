/*
 * Tests the snapshot commands: listing, saving and deleting run in-process against a scripted
 * service, while wrong use, help and two display helpers are tried without one. A test queues the
 * answers, runs a command line and compares stdout, stderr, the exit status and often the
 * requests. Exit status 1 stands for a command that failed and 2 for a command line that was
 * wrong. Saving looks up the sandbox, posts the snapshot and may poll its record until it leaves
 * the pending state; the fixture's sleep hook makes that polling instant and records the waits.
 * Tables go to stdout and notes to stderr.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/frame/help.h"
#include "cmd/skelvane/snapshot/snapshot.h"
#include "tests/api/scripted_server.h"
#include "tests/cmd/fixed_zone.h"
#include "tests/cmd/service_test.h"
#include "tests/cmd/test_app.h"

namespace skelvane {
namespace {

using testing::ScriptedServer;
using testing::TestApp;

const std::string kWebMachine =
    R"({"id":"m_web","name":"web","state":"stopped","template":{"id":"agent-browser"},)"
    R"("spec":{"vcpus":4,"memMiB":8192,"persistentDiskGiB":20,"rootDiskGiB":10},)"
    R"("runtime":{"ready":false},"vault":true,"createdAt":"2026-06-09T01:05:00Z"})";

// A snapshot record; data is omitted when 0, as the service does for a root-only save.
std::string snapshot(const std::string& id, const std::string& name, const std::string& status,
                     const std::string& source, const std::string& tmpl, int64_t root, int64_t data,
                     const std::string& created, const std::string& error = "") {
  // The arguments are pasted in unescaped, so they must already be valid inside a JSON string.
  std::string s = R"({"id":")" + id + R"(","name":")" + name + R"(","sourceMachineId":")" + source +
                  R"(","sourceSnapshotSeq":0,"template":{"id":")" + tmpl +
                  R"(","version":"1","digest":""},"rootSizeBytes":)" + std::to_string(root);
  if (data) s += R"(,"dataSizeBytes":)" + std::to_string(data);
  s += R"(,"createdAt":")" + created + R"(","status":")" + status + "\"";
  if (!error.empty()) s += R"(,"error":")" + error + "\"";
  return s + "}";
}

std::string snapshotList(const std::vector<std::string>& snaps) {
  std::string out = R"({"snapshots":[)";
  for (size_t i = 0; i < snaps.size(); ++i) out += (i ? "," : "") + snaps[i];
  return out + "]}";
}

constexpr int64_t kOneGiB = 1073741824;
const std::string kSaved = snapshot("s_1", "n", "ready", "m_web", "agent-browser", 10 * kOneGiB,
                                    20 * kOneGiB, "2026-06-09T10:13:00Z");

// An app with an API key against the scripted fake server. Local times are nine hours east of
// UTC; the clock reads 19:13:20 on 9 June 2026.
struct SnapshotsTest : testing::ServiceTest {
  std::vector<std::chrono::nanoseconds> sleeps;

  SnapshotsTest() {
    // Returning an empty Error tells the caller the wait ran its course, so polling goes on at
    // once. Without this hook a pending save would really wait.
    t.a.sleep = [this](const sv::Context&, std::chrono::nanoseconds d) {
      sleeps.push_back(d);
      return sv::Error();
    };
  }
};

// A record without a status counts as ready. A word outside the known ones, such as copying, is
// shown with its first letter raised instead of being rejected.
TEST(SnapshotStatus, Words) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Ready"},         {"ready", "Ready"},      {"failed", "Failed"},
      {"pending", "Saving"}, {"suspended", "Paused"}, {"copying", "Copying"},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(snapshotStatus(status), want) << status;
}

// INT64_MAX + 1 GiB does not fit in int64_t, and signed overflow is undefined, so the total has to
// stop at the maximum. (2^63 - 1) / 2^30 rounds to 2^33 = 8589934592 GiB, which is the figure
// looked for.
TEST(SnapshotTable, SizesTooLargeToAddUp) {
  skelvaneapi::Snapshot huge;
  huge.Name = "huge";
  huge.RootSizeBytes = INT64_MAX;
  huge.DataSizeBytes = kOneGiB;
  std::ostringstream out;
  writeSnapshotTable(out, {huge}, {}, sv::Time::unix(1781000000, 0));
  EXPECT_NE(out.str().find("  8589934592 GiB  "), std::string::npos) << out.str();
}

// The three dates show the three forms of CREATED on 9 June 2026 in a zone nine hours ahead: 01:05
// UTC is today at 10:05, 31 December 16:00 UTC is 1 January 01:00 of the same year, and March 2025
// needs its year. FROM stays blank for m_gone, which the sandbox listing lacks, and for the record
// with no source. The empty status of s_1 reads Ready.
TEST_F(SnapshotsTest, ListTableWithSandboxNames) {
  srv.answer("GET /v1/snapshots", 200,
             snapshotList({
                 snapshot("s_1", "base", "", "m_web", "agent-browser", 10 * kOneGiB, 20 * kOneGiB,
                          "2026-06-09T01:05:00Z"),
                 snapshot("s_2", "tools-v2", "pending", "m_gone", "base", 5 * kOneGiB / 2, 0,
                          "2025-12-31T16:00:00Z"),
                 snapshot("s_3", "old", "failed", "", "base", 3 * kOneGiB / 2, 0,
                          "2025-03-07T00:05:00Z", "upload failed"),
             }));
  srv.answer("GET /v1/machines", 200, R"({"machines":[)" + kWebMachine + "]}");
  EXPECT_EQ(t.run({"snapshot", "ls"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "NAME      STATUS  TEMPLATE       DISK SIZE  FROM  CREATED\n"
            "base      Ready   agent-browser  30 GiB     web   10:05\n"
            "tools-v2  Saving  base           2.5 GiB          Jan 1 01:00\n"
            "old       Failed  base           1.5 GiB          Mar 7 2025\n");
  EXPECT_EQ(t.err.str(), "");
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /v1/snapshots", "GET /v1/machines"}));
}

// Sandbox names are a nicety: when they cannot be listed, the table still comes.
TEST_F(SnapshotsTest, ListWithUnlistableSandboxesLeavesFromEmpty) {
  srv.answer("GET /v1/snapshots", 200,
             snapshotList({snapshot("s_1", "base", "ready", "m_web", "agent-browser", kOneGiB, 0,
                                    "2026-06-09T09:00:00Z")}));
  srv.answer("GET /v1/machines", 500, R"({"error":{"code":"internal","message":"boom"}})");
  EXPECT_EQ(t.run({"snapshot", "ls"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "NAME  STATUS  TEMPLATE       DISK SIZE  FROM  CREATED\n"
            "base  Ready   agent-browser  1.0 GiB          18:00\n");
  EXPECT_EQ(t.err.str(), "");
}

// With no source to name, the sandbox listing would be wasted, so the snapshots request has to be
// the only one.
TEST_F(SnapshotsTest, ListWithoutSourcesSkipsSandboxListing) {
  srv.answer("GET /v1/snapshots", 200,
             snapshotList({snapshot("s_3", "old", "ready", "", "base", kOneGiB, 0,
                                    "2026-06-09T09:00:00Z")}));
  EXPECT_EQ(t.run({"snapshots", "list"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "NAME  STATUS  TEMPLATE  DISK SIZE  FROM  CREATED\n"
            "old   Ready   base      1.0 GiB          18:00\n");
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /v1/snapshots"});
}

// A null list counts as no snapshots, giving a bare header in the table and [] in JSON, not null.
TEST_F(SnapshotsTest, ListEmpty) {
  // One list for the table, one for the JSON.
  srv.answer("GET /v1/snapshots", 200, R"({"snapshots":null})");
  srv.answer("GET /v1/snapshots", 200, R"({"snapshots":null})");
  EXPECT_EQ(t.run({"snapshot", "ls"}), 0);
  EXPECT_EQ(t.out.str(), "NAME  STATUS  TEMPLATE  DISK SIZE  FROM  CREATED\n");
  TestApp j;
  j.env = t.env;
  EXPECT_EQ(j.run({"snapshot", "ls", "--json"}), 0);
  EXPECT_EQ(j.out.str(), "[]\n");
}

TEST_F(SnapshotsTest, DeprecatedWordSaysSoFirst) {
  srv.answer("GET /v1/snapshots", 200, R"({"snapshots":[]})");
  EXPECT_EQ(t.run({"images", "ls"}), 0);
  EXPECT_EQ(t.err.str(), "skelvane images is deprecated; use skelvane snapshot.\n");
  EXPECT_EQ(t.out.str(), "NAME  STATUS  TEMPLATE  DISK SIZE  FROM  CREATED\n");
}

// Errors name snapshot even when the command was typed as image, because the old word is only an
// alias; its notice comes before the error.
TEST(SnapshotCommand, WrongUse) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"snapshot"}, "skelvane: snapshot: missing subcommand (save, ls, files, rm)\n"},
      {{"image"},
       "skelvane image is deprecated; use skelvane snapshot.\n"
       "skelvane: snapshot: missing subcommand (save, ls, files, rm)\n"},
      {{"snapshot", "frob", "s_1"}, "skelvane: snapshot: unknown subcommand \"frob\"\n"},
      {{"snapshot", "save", "web"}, "skelvane: snapshot save: --name is required\n"},
      {{"snapshot", "save", "--name", "n"},
       "skelvane: snapshot save: missing sandbox ID or name\n"},
      {{"snapshot", "rm"}, "skelvane: snapshot rm: missing snapshot ID or name\n"},
      {{"snapshot", "ls", "x"}, "skelvane: snapshot ls takes no arguments (got x)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    TestApp t;
    // Nothing may be asked of a service: there is none.
    t.signInTo("http://127.0.0.1:1");
    EXPECT_EQ(t.run(c.args), 2);
    EXPECT_EQ(t.err.str(), c.err + globalUsage());
    EXPECT_EQ(t.out.str(), "");
  }
}

const std::string kListHelp =
    "Usage of snapshot ls:\n"
    "DISK SIZE is the full size of the saved disks (root plus /data), as a sandbox\n"
    "started from the snapshot sees them. The storage a snapshot uses is usually\n"
    "smaller: data is stored compressed and shared with your other sandboxes and\n"
    "snapshots (\"skelvane usage\" shows your storage).\n\n";

// Asked-for help exits with 0 and a wrong flag with 2, yet both print the same text to stderr.
// Only the beginning is compared, since the flag descriptions follow it.
TEST(SnapshotCommand, ListHelp) {
  TestApp t;
  EXPECT_EQ(t.run({"snapshot", "ls", "-h"}), 0);
  EXPECT_TRUE(t.err.str().starts_with(kListHelp)) << t.err.str();
  EXPECT_NE(t.err.str().find("  -json\n    \tprint JSON\n"), std::string::npos) << t.err.str();

  TestApp bad;
  EXPECT_EQ(bad.run({"snapshot", "ls", "--bogus"}), 2);
  EXPECT_TRUE(bad.err.str().starts_with("flag provided but not defined: -bogus\n" + kListHelp))
      << bad.err.str();
}

const std::string kCredentialsNote =
    "A snapshot includes the sandbox's software and files, including the credentials under HOME\n"
    "(gh, Claude, Codex, git, SSH). Running processes are not included.\n";
const std::string kRootOnlyNote =
    "/data (home and the workspace) is not included. Credentials stored outside /data are "
    "included.\n";
const std::string kSavedTable =
    "NAME  STATUS  TEMPLATE       DISK SIZE  FROM  CREATED\n"
    "n     Ready   agent-browser  30 GiB     web   19:13\n";
const std::string kWaiting =
    "Saving n from the running sandbox (its filesystems were frozen briefly); uploading...\n";

// A save that comes back ready needs no polling: the sandbox is looked up by the name typed, then
// the POST goes to the ID from that record. FROM shows web without a sandbox listing, because the
// record already in hand supplies the name.
TEST_F(SnapshotsTest, SaveReadyAtOnce) {
  srv.answer("GET /v1/machines/web", 200, kWebMachine);
  srv.answer("POST /v1/machines/m_web/snapshots", 200, kSaved);
  EXPECT_EQ(t.run({"snapshot", "save", "web", "--name", "n", "--description", "d"}), 0)
      << t.err.str();
  EXPECT_EQ(t.out.str(), kSavedTable);
  EXPECT_EQ(t.err.str(), kCredentialsNote);
  EXPECT_TRUE(sleeps.empty());
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body, R"({"name":"n","description":"d"})");
  EXPECT_FALSE(seen[1].headers.find("Idempotency-Key")->second.empty());
}

// A wait comes before each look at the record: POST pending, wait, GET pending, wait, GET ready.
// That gives two waits of 2 s and two GETs, and the two answers for the same target are used in
// the order queued.
TEST_F(SnapshotsTest, SavePendingWaitsEveryTwoSeconds) {
  const std::string pending = snapshot("s_1", "n", "pending", "m_web", "agent-browser",
                                       10 * kOneGiB, 20 * kOneGiB, "2026-06-09T10:13:00Z");
  srv.answer("GET /v1/machines/web", 200, kWebMachine);
  srv.answer("POST /v1/machines/m_web/snapshots", 200, pending);
  srv.answer("GET /v1/snapshots/s_1", 200, pending);
  srv.answer("GET /v1/snapshots/s_1", 200, kSaved);
  EXPECT_EQ(t.run({"snapshot", "save", "--name=n", "web"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), kSavedTable);
  EXPECT_EQ(t.err.str(), kWaiting + kCredentialsNote);
  EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>(2, std::chrono::seconds(2))));
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"GET /v1/machines/web", "POST /v1/machines/m_web/snapshots",
                                      "GET /v1/snapshots/s_1", "GET /v1/snapshots/s_1"}));
}

// A failure during the upload turns into exit status 1 with the record's own error text. Even with
// --json no record is printed, and the credentials note does not appear.
TEST_F(SnapshotsTest, SavePendingThenFailed) {
  srv.answer("GET /v1/machines/web", 200, kWebMachine);
  srv.answer("POST /v1/machines/m_web/snapshots", 200,
             snapshot("s_1", "n", "pending", "m_web", "base", kOneGiB, 0, "2026-06-09T10:13:00Z"));
  srv.answer("GET /v1/snapshots/s_1", 200,
             snapshot("s_1", "n", "failed", "m_web", "base", kOneGiB, 0, "2026-06-09T10:13:00Z",
                      "upload interrupted"));
  EXPECT_EQ(t.run({"snapshot", "save", "web", "--name", "n", "--json"}), 1);
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(), kWaiting + "skelvane: snapshot n failed: upload interrupted\n");
}

// --no-wait takes the pending record as the result, so the row reads Saving and the uploading
// message is left out. The credentials note still comes. Two requests mean that the record was
// never polled.
TEST_F(SnapshotsTest, SaveNoWaitShowsSaving) {
  srv.answer("GET /v1/machines/web", 200, kWebMachine);
  srv.answer("POST /v1/machines/m_web/snapshots", 200,
             snapshot("s_1", "n", "pending", "m_web", "agent-browser", 10 * kOneGiB, 20 * kOneGiB,
                      "2026-06-09T10:13:00Z"));
  EXPECT_EQ(t.run({"snapshot", "save", "web", "--name", "n", "--no-wait"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "NAME  STATUS  TEMPLATE       DISK SIZE  FROM  CREATED\n"
            "n     Saving  agent-browser  30 GiB     web   19:13\n");
  EXPECT_EQ(t.err.str(), kCredentialsNote);
  EXPECT_EQ(requests().size(), 2u);
}

// The missing data size adds nothing, so DISK SIZE is the root's 10 GiB. The note changes too: it
// warns that credentials outside /data are still in the snapshot.
TEST_F(SnapshotsTest, SaveRootOnly) {
  srv.answer("GET /v1/machines/web", 200, kWebMachine);
  srv.answer("POST /v1/machines/m_web/snapshots", 200,
             snapshot("s_1", "n", "ready", "m_web", "agent-browser", 10 * kOneGiB, 0,
                      "2026-06-09T10:13:00Z"));
  EXPECT_EQ(t.run({"snapshot", "save", "web", "--name", "n", "--root-only"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "NAME  STATUS  TEMPLATE       DISK SIZE  FROM  CREATED\n"
            "n     Ready   agent-browser  10 GiB     web   19:13\n");
  EXPECT_EQ(t.err.str(), kRootOnlyNote);
  // The body is compared as text, so the order of its members counts: rootOnly comes before name.
  EXPECT_EQ(srv.seen().at(1).body, R"({"rootOnly":true,"name":"n"})");
}

// JSON output passes the record through: the empty status stays empty where a table would say
// Ready, dataSizeBytes is absent when the service omitted it, and no note is written to stderr.
TEST_F(SnapshotsTest, SaveJSONPrintsTheRecord) {
  srv.answer("GET /v1/machines/web", 200, kWebMachine);
  srv.answer("POST /v1/machines/m_web/snapshots", 200,
             snapshot("s_1", "n", "", "m_web", "base", 1024, 0, "2026-06-09T10:13:00Z"));
  EXPECT_EQ(t.run({"snapshot", "save", "web", "--name", "n", "--json"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), R"({
  "id": "s_1",
  "name": "n",
  "sourceMachineId": "m_web",
  "sourceSnapshotSeq": 0,
  "template": {
    "id": "base",
    "version": "1",
    "digest": ""
  },
  "rootSizeBytes": 1024,
  "createdAt": "2026-06-09T10:13:00Z",
  "status": ""
}
)");
  EXPECT_EQ(t.err.str(), "");
}

// Uses the real wait, not the recording hook, to show that cancelling cuts it short. The poll
// interval is 2 s and the cancel comes after 300 ms, so finishing under 1500 ms is only possible
// if the wait is interrupted.
TEST_F(SnapshotsTest, WaitEndsAtOnceOnCancellation) {
  t.a.sleep = nullptr;
  srv.answer("GET /v1/machines/web", 200, kWebMachine);
  srv.answer("POST /v1/machines/m_web/snapshots", 200,
             snapshot("s_1", "n", "pending", "m_web", "base", kOneGiB, 0, "2026-06-09T10:13:00Z"));
  sv::Context ctx;
  std::thread canceller([&ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  // run is called directly to pass in a context and get the Error back; stderr then holds the
  // waiting message without an error line.
  sv::Error err = run(t.a, ctx, {"snapshot", "save", "web", "--name", "n"});
  const auto took = std::chrono::steady_clock::now() - start;
  // The thread uses ctx by reference, so it must be joined before ctx goes out of scope.
  canceller.join();
  EXPECT_TRUE(err.is<sv::CanceledError>()) << err.message();
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_EQ(t.err.str(), kWaiting);
}

// The reference s_c fits the name of s_b and the ID of s_c; s_b is listed first and is the one
// deleted. Likewise twin deletes s_a and leaves s_d alone.
TEST_F(SnapshotsTest, RemovePicksTheFirstMatch) {
  struct Case {
    std::string ref, deleted, name;
  };
  const Case cases[] = {
      {"twin", "s_a", "twin"},
      // An ID and a name alike: list order decides, not the kind of match.
      {"s_c", "s_b", "s_c"},
  };
  // Every run below lists the snapshots.
  srv.always(
      "GET /v1/snapshots", 200,
      snapshotList(
          {snapshot("s_a", "twin", "ready", "", "base", kOneGiB, 0, "2026-06-09T10:13:00Z"),
           snapshot("s_b", "s_c", "ready", "", "base", kOneGiB, 0, "2026-06-09T10:13:00Z"),
           snapshot("s_c", "other", "ready", "", "base", kOneGiB, 0, "2026-06-09T10:13:00Z"),
           snapshot("s_d", "twin", "ready", "", "base", kOneGiB, 0, "2026-06-09T10:13:00Z")}));
  srv.answer("DELETE /v1/snapshots/s_a", 200, "");
  srv.answer("DELETE /v1/snapshots/s_b", 200, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    TestApp r;
    r.env = t.env;
    const size_t before = srv.seen().size();
    EXPECT_EQ(r.run({"snapshot", "delete", c.ref}), 0) << r.err.str();
    EXPECT_EQ(r.out.str(), "");
    EXPECT_EQ(r.err.str(),
              "Snapshot " + c.name + " deleted. Sandboxes created from it are not affected.\n");
    auto seen = srv.seen();
    // Two requests per run: the listing that finds the ID and the DELETE.
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen.back().method + " " + seen.back().target, "DELETE /v1/snapshots/" + c.deleted);
    EXPECT_FALSE(seen.back().headers.find("Idempotency-Key")->second.empty());
  }

  TestApp none;
  none.env = t.env;
  EXPECT_EQ(none.run({"snapshot", "rm", "nope"}), 1);
  EXPECT_EQ(none.err.str(), "skelvane: no snapshot with ID or name \"nope\"\n");
}

}  // namespace
}  // namespace skelvane
