/*
 * Runs the operator commands of the skelvane client in-process against a fake service and compares
 * output, exit status and requests with exact text. A test first gives `srv` answers keyed by
 * "METHOD target", then runs a command line through `t` or `runFresh`, and last reads the two
 * output streams and what `srv` has seen. The answers must be in place before the run. Small
 * builders paste the JSON of sandboxes and operations together as text, without escaping. Results
 * are expected on standard output; previews, notes and errors on the error stream.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/skelvane/admin/admin.h"
#include "tests/cmd/service_json.h"
#include "tests/cmd/service_test.h"

namespace skelvane {
namespace {

using testing::apiErrorJSON;
using testing::ServiceTest;

// A sandbox of some user as the operator listing shows it.
std::string adminMachine(const std::string& id, const std::string& name, const std::string& owner,
                         const std::string& extra = "") {
  // `extra` lands after the closing quote of ownerLogin, outside the inner machine object, so it
  // must be empty or start with a comma: `,"host":"h1"` adds a sibling of ownerLogin.
  return R"({"machine":{"id":")" + id + R"(","name":")" + name +
         R"(","state":"running","spec":{"vcpus":4,"memMiB":8192,"persistentDiskGiB":20},)"
         R"("createdAt":"2026-06-01T15:30:00Z"},"ownerId":7,"ownerLogin":")" +
         owner + "\"" + extra + "}";
}

// Joins ready-made entries into one complete page: total is the number of entries and offset is 0.
// An empty vector gives `{"machines":[],"total":0,"offset":0}`.
std::string machineList(const std::vector<std::string>& machines) {
  std::string out = R"({"machines":[)";
  for (size_t i = 0; i < machines.size(); ++i) out += (i ? "," : "") + machines[i];
  return out + R"(],"total":)" + std::to_string(machines.size()) + R"(,"offset":0})";
}

// Pasted as the value of an "operation" key. Its type, state and phase become the cell "stop
// running (draining)"; its two times appear nowhere in the list.
const std::string kOperation =
    R"({"id":"op_9","machineId":"m_a","type":"stop","state":"running","phase":"draining",)"
    R"("createdAt":"2026-06-09T01:00:00Z","updatedAt":"2026-06-09T01:01:00Z"})";

// Adds nothing to ServiceTest, from which `srv` and `t` come; it gives these tests a suite name of
// their own.
struct AdminMachinesTest : ServiceTest {};

// Times are local (nine hours east); a sandbox without a host or a recorded access shows -.
TEST_F(AdminMachinesTest, ListWithoutPools) {
  // The created time also crosses midnight: 15:30 UTC on June 1 plus nine hours prints as 00:30 on
  // June 2. The first sandbox has a value for each optional cell, the second has null or nothing
  // there.
  srv.answer(
      "GET /v1/admin/machines", 200,
      machineList({adminMachine("m_a", "web", "ada",
                                R"(,"host":"h1","operation":)" + kOperation +
                                    R"(,"lastAccessAt":"2026-06-09T00:00:00Z")"),
                   adminMachine("m_b", "db", "bob", R"(,"host":null,"lastAccessAt":null)")}));
  EXPECT_EQ(t.run({"admin", "machines"}), 0) << t.err.str();
  // Each column is as wide as its longest cell plus two spaces, so "stop running (draining)", 23
  // characters, sets the start of CREATED for both rows. A sandbox without an operation leaves
  // that cell blank instead of showing a dash. No POOL column appears, because neither entry names
  // a pool.
  EXPECT_EQ(t.out.str(),
            // clang-format off
            "ID   NAME  OWNER  STATE    HOST  SPEC                 OPERATION                CREATED           LAST ACCESS\n"
            "m_a  web   ada    running  h1    4vcpu/8192MiB/20GiB  stop running (draining)  2026-06-02 00:30  2026-06-09 09:00\n"
            "m_b  db    bob    running  -     4vcpu/8192MiB/20GiB                           2026-06-02 00:30  -\n");
  // clang-format on
  EXPECT_EQ(t.err.str(), "");
}

TEST_F(AdminMachinesTest, OnePooledSandboxAddsThePoolColumn) {
  // One entry with a pool is enough to put POOL in front for the whole table. The entry without
  // one gets a blank cell, unlike a missing access time, which still shows a dash. Here
  // lastAccessAt is absent rather than null, and both forms must print the same.
  srv.answer("GET /v1/admin/machines", 200,
             machineList({adminMachine("m_a", "web", "ada", R"(,"host":"h1","pool":"gpu")"),
                          adminMachine("m_b", "db", "bob", R"(,"host":"h2")")}));
  // The singular "machine" with "list" must reach the same command as the bare "machines" used
  // above.
  EXPECT_EQ(t.run({"admin", "machine", "list"}), 0) << t.err.str();
  EXPECT_EQ(
      t.out.str(),
      // clang-format off
            "POOL  ID   NAME  OWNER  STATE    HOST  SPEC                 OPERATION  CREATED           LAST ACCESS\n"
            "gpu   m_a  web   ada    running  h1    4vcpu/8192MiB/20GiB             2026-06-02 00:30  -\n"
            "      m_b  db    bob    running  h2    4vcpu/8192MiB/20GiB             2026-06-02 00:30  -\n");
  // clang-format on
}

// Only the sandboxes are kept; the list's other fields are written as their zero values.
TEST_F(AdminMachinesTest, ListAsJSONHoldsOnlyTheSandboxes) {
  // The answer fills each extra field with something other than its zero value, so a client that
  // passed the service's JSON straight through would fail. The limit of 5 vanishes altogether,
  // while total and offset are written even at 0. The empty list must stay `[]` and not turn into
  // null.
  srv.answer("GET /v1/admin/machines", 200,
             R"({"machines":[],"total":9,"limit":5,"offset":5,"hosts":["h1"],"templates":["b"]})");
  EXPECT_EQ(t.run({"admin", "machines", "ls", "--json"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "{\n  \"machines\": [],\n  \"total\": 0,\n  \"offset\": 0,\n  \"hosts\": null,\n"
            "  \"templates\": null\n}\n");
}

TEST_F(AdminMachinesTest, StopAndSuspendQueueWithoutWaiting) {
  struct Case {
    // `target` is both the key the answer is filed under and the request the command has to make;
    // `out` is the whole of standard output.
    std::string word, target, answer, out;
  };
  // The two cases differ in connectionsClosed to pin the optional second line: 0 prints nothing
  // about connections, 2 prints "2 SSH connection(s) closed.".
  const Case cases[] = {
      {"stop", "POST /v1/admin/machines/web/stop",
       R"({"operation":{"id":"op_1"},"connectionsClosed":0})",
       "Machine web stop queued (operation op_1).\n"},
      {"suspend", "POST /v1/admin/machines/web/suspend",
       R"({"operation":{"id":"op_2"},"connectionsClosed":2})",
       "Machine web suspend queued (operation op_2).\n2 SSH connection(s) closed.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    srv.answer(c.target, 200, c.answer);
    // A name goes to the service as it is: the service decides what it means.
    auto r = runFresh({"admin", "machines", c.word, "web"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // The body is an empty JSON object, not an empty string. Since this reads the last request
    // seen, a later request that polled the operation would be compared here in place of the POST.
    EXPECT_EQ(srv.seen().back().body, "{}");
  }
}

// Two IDs, one unknown: the preview says so, the known one is deleted, the unknown one fails
// on its own, and the summary counts one failure of two.
TEST_F(AdminMachinesTest, RemoveTwoOneUnknown) {
  // Both the lookup and the delete of m_x get a 404, because the client still sends the DELETE
  // after a lookup that found nothing.
  srv.answer("GET /v1/admin/machines/m_a", 200, adminMachine("m_a", "web", "ada"));
  srv.answer("GET /v1/admin/machines/m_x", 404, apiErrorJSON("not_found", "no such machine"));
  srv.answer("DELETE /v1/admin/machines/m_a", 202, R"({"id":"op_1","type":"delete"})");
  srv.answer("DELETE /v1/admin/machines/m_x", 404, apiErrorJSON("not_found", "no such machine"));
  std::vector<std::string> asked;
  // Replaces the terminal prompt and records each question. It holds `asked` by reference, so it
  // may be called only while this test body runs.
  t.a.prompt = [&](const std::string& q) -> sv::Result<std::string> {
    asked.push_back(q);
    return std::string("yes");
  };
  // One accepted delete does not save the exit status: any failed delete makes it 1.
  EXPECT_EQ(t.run({"admin", "machines", "rm", "m_a", "m_x"}), 1);
  // The question counts the targets as typed, the unknown one included, and comparing the whole
  // vector also proves that it is asked once for both rather than once per machine.
  EXPECT_EQ(asked, std::vector<std::string>{"Delete 2 machine(s) with their disks? [y/N] "});
  // The accepted delete goes to standard output; the preview, the per-machine error and the
  // summary go to the error stream, so redirected output holds just the results.
  EXPECT_EQ(t.out.str(), "Deleting m_a (operation op_1).\n");
  EXPECT_EQ(t.err.str(),
            "ID   NAME  OWNER    STATE\n"
            "m_a  web   ada (7)  running\n"
            "m_x  -     -        not found\n"
            "m_x: not_found: no such machine\n"
            "skelvane: 1 of 2 machine deletes failed\n");
  // The order matters: both lookups come before the first DELETE, so the preview is complete
  // before anything can be removed.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "GET /v1/admin/machines/m_a", "GET /v1/admin/machines/m_x",
                            "DELETE /v1/admin/machines/m_a", "DELETE /v1/admin/machines/m_x"}));
}

// Away from a terminal nobody can answer: the preview shows, then the usage error, and
// nothing is deleted.
TEST_F(AdminMachinesTest, RemoveAwayFromATerminalDeletesNothing) {
  srv.answer("GET /v1/admin/machines/m_a", 200, adminMachine("m_a", "web", "ada"));
  // The piped text would be a valid confirmation if it were read; the test shows that input that
  // is not a terminal does not count, whatever it holds.
  std::istringstream piped("yes\n");
  auto r = runFresh({"admin", "machines", "delete", "m_a"}, &piped);
  // Status 2 marks a usage error, where a refused or failed delete gives 1.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // Compared by its start, because the usage text that follows is not pinned here.
  EXPECT_TRUE(
      r.err.starts_with("ID   NAME  OWNER    STATE\n"
                        "m_a  web   ada (7)  running\n"
                        "skelvane: not a terminal: pass --yes to confirm\n"
                        "usage: skelvane admin"))
      << r.err;
  // The lookup for the preview is the one request made; a DELETE would show up as a second entry.
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /v1/admin/machines/m_a"});
}

TEST_F(AdminMachinesTest, RemoveWithYesLooksNothingUp) {
  // No lookup answers are registered and the input is empty, so the run can neither build a
  // preview nor get a confirmation. The flag sits between the two IDs to show that flags are still
  // read after a positional argument and that m_b is not lost behind it.
  srv.answer("DELETE /v1/admin/machines/m_a", 202, R"({"id":"op_1"})");
  srv.answer("DELETE /v1/admin/machines/m_b", 202, R"({"id":"op_2"})");
  std::istringstream piped("");
  auto r = runFresh({"admin", "machines", "rm", "m_a", "--yes", "m_b"}, &piped);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Deleting m_a (operation op_1).\nDeleting m_b (operation op_2).\n");
  // An empty error stream proves that the preview table is left out too, not just the question.
  EXPECT_EQ(r.err, "");
}

TEST_F(AdminMachinesTest, AnswersOtherThanYesDeleteNothing) {
  // The list holds a bare Enter, plain refusals and near misses such as "yess" and "y e s", so
  // neither a prefix match nor dropping inner spaces would pass.
  for (const char* answer : {"", "n", "no", "yess", "y e s", "ja"}) {
    SCOPED_TRACE(answer);
    srv.answer("GET /v1/admin/machines/m_a", 200, adminMachine("m_a", "web", "ada"));
    // A new app for each answer keeps the error text of one round out of the next, and it has to
    // be signed in to the fake service itself. The service is shared, so its record spans all the
    // rounds.
    testing::TestApp app;
    app.signInTo(srv.url());
    app.a.prompt = [&](const std::string&) -> sv::Result<std::string> {
      return std::string(answer);
    };
    // Declining is status 1, not 0, so a script can tell that nothing was deleted.
    EXPECT_EQ(app.run({"admin", "machines", "rm", "m_a"}), 1);
    EXPECT_TRUE(app.err.str().ends_with("skelvane: not deleted\n")) << app.err.str();
  }
  // Checked once after the loop, over the requests of all six rounds.
  for (const auto& r : requests()) EXPECT_FALSE(r.starts_with("DELETE")) << r;
}

TEST_F(AdminMachinesTest, RemoveEverySandboxOfAnOwner) {
  // The preview is built from this list alone: no per-ID lookup is registered. The owner filter is
  // part of the target, so a request without `?owner=ada` would not match.
  srv.answer("GET /v1/admin/machines?owner=ada", 200,
             machineList({adminMachine("m_a", "web", "ada"), adminMachine("m_b", "db", "ada")}));
  srv.answer("DELETE /v1/admin/machines/m_a", 202, R"({"id":"op_1"})");
  srv.answer("DELETE /v1/admin/machines/m_b", 500, apiErrorJSON("internal", "disk busy"));
  // Spaces around the answer and its case are ignored, so " Y " confirms just as "yes" does.
  t.a.prompt = [](const std::string&) -> sv::Result<std::string> { return std::string(" Y "); };
  // The second delete fails with a 500 after the first was accepted, and the run reports one
  // failure of two instead of stopping silently.
  EXPECT_EQ(t.run({"admin", "machines", "rm", "--owner", "ada"}), 1);
  EXPECT_EQ(t.out.str(), "Deleting m_a (operation op_1).\n");
  EXPECT_EQ(t.err.str(),
            "ID   NAME  OWNER    STATE\n"
            "m_a  web   ada (7)  running\n"
            "m_b  db    ada (7)  running\n"
            "m_b: internal: disk busy\n"
            "skelvane: 1 of 2 machine deletes failed\n");
}

TEST_F(AdminMachinesTest, AnOwnerWithoutSandboxesAsksNothing) {
  // An owner may be a number, a negative one included. It is written as `--owner=-42`, which ties
  // the value to its flag, and goes into the query unchanged. With no machines to delete the
  // command succeeds with a note and does not fail.
  srv.answer("GET /v1/admin/machines?owner=-42", 200, machineList({}));
  auto r = runFresh({"admin", "machines", "rm", "--owner=-42"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "User -42 has no machines.\n");
}

// Lookups fall back to not-found only for that code; anything else ends the command.
TEST_F(AdminMachinesTest, ALookupFailureEndsBeforeAsking) {
  srv.answer("GET /v1/admin/machines/m_a", 403, apiErrorJSON("permission_denied", "admins only"));
  t.a.prompt = [](const std::string&) -> sv::Result<std::string> {
    // Records a failure but lets the run go on, so the lambda still has to return an answer.
    ADD_FAILURE() << "asked";
    return std::string("y");
  };
  EXPECT_EQ(t.run({"admin", "machines", "rm", "m_a"}), 1);
  // The exact text shows that no preview table was printed before the error, unlike a not_found,
  // which becomes a row of the table.
  EXPECT_EQ(t.err.str(), "skelvane: error permission_denied: admins only\n");
}

TEST_F(AdminMachinesTest, MoveAndCopy) {
  // 1572864 bytes are 1.5 times 1048576 and print as "1.5 MiB"; the 512 bytes of the next answer
  // stay below 1024 and print as "512 B".
  const std::string moved =
      R"({"id":"m_a","pool":"gpu","chunks":10,"copiedChunks":4,"copiedBytes":1572864})";
  const std::string copied =
      R"({"id":"sn_9","pool":"gpu","chunks":3,"copiedChunks":3,"copiedBytes":512})";
  // The wanted name is the second entry, so a client that took the first one would post to sn_1
  // instead of sn_2.
  const std::string snapshots =
      R"({"snapshots":[{"id":"sn_1","name":"base"},{"id":"sn_2","name":"nightly"}]})";
  // `answers` pairs each "METHOD target" with its body, all served with status 200; `body` is what
  // the last request must carry.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> answers;
    std::string body, out;
  };
  // The pool in the printed line comes from the service's answer and not from the flag: the second
  // case asks for "default", is told "gpu" and prints "gpu".
  const Case cases[] = {
      // By name among every user's sandboxes.
      {{"machines", "move", "web", "--pool", "gpu"},
       {{"GET /v1/admin/machines", machineList({adminMachine("m_a", "web", "ada")})},
        {"POST /v1/admin/machines/m_a/move", moved}},
       R"({"pool":"gpu"})",
       "Moved pool gpu: 4 of 10 chunks copied (1.5 MiB).\n"},
      // An ID is not looked up, so another user's snapshot can be moved.
      {{"snapshots", "move", "--pool=default", "sn_77"},
       {{"POST /v1/admin/snapshots/sn_77/move", moved}},
       R"({"pool":"default"})",
       "Moved pool gpu: 4 of 10 chunks copied (1.5 MiB).\n"},
      {{"snapshot", "copy", "nightly", "--pool", "gpu", "--name", "n2"},
       {{"GET /v1/snapshots", snapshots}, {"POST /v1/admin/snapshots/sn_2/copy", copied}},
       R"({"pool":"gpu","name":"n2"})",
       "Copied to sn_9, pool gpu: 3 of 3 chunks copied (512 B).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    for (const auto& [key, body] : c.answers) srv.answer(key, 200, body);
    std::vector<std::string> args{"admin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runFresh(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(srv.seen().back().body, c.body);
  }
}

TEST_F(AdminMachinesTest, SnapshotNamesAreOnlyTheCallersOwn) {
  // Names are resolved through the plain snapshot list, not an admin one, so a name that is
  // missing there ends the command before any move is sent.
  srv.answer("GET /v1/snapshots", 200, R"({"snapshots":[{"id":"sn_1","name":"base"}]})");
  auto r = runFresh({"admin", "snapshots", "move", "theirs", "--pool", "gpu"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "skelvane: no snapshot with ID or name \"theirs\" (another user's snapshot: give its "
            "ID)\n");
}

// The machine ID is made from the operation's: o2 gives m_o2. That same ID also gets an empty
// machineName, which drives the fallback in the MACHINE column. `extra` follows the state and must
// start with a comma when it is not empty.
std::string adminOp(const std::string& id, const std::string& state, const std::string& extra,
                    bool stuck) {
  return R"({"operation":{"id":")" + id + R"(","machineId":"m_)" + id +
         R"(","type":"start",)"
         R"("state":")" +
         state + "\"" + extra +
         R"(,"createdAt":"2026-06-09T01:00:00Z","updatedAt":"2026-06-09T01:20:00Z"},)"
         R"("ownerId":7,"ownerLogin":"ada","machineName":")" +
         (id == "o2" ? "" : "web") + R"(","stuck":)" + (stuck ? "true" : "false") + "}";
}

// The stuck ones are marked and explained once; a sandbox without a name shows its ID.
TEST_F(AdminMachinesTest, OperationsWithStuckOnes) {
  // The query keys are in alphabetical order, not in the order of the flags below, which are given
  // as state, limit, stuck-minutes.
  srv.answer("GET /v1/admin/operations?limit=2&state=active&stuckMinutes=10", 200,
             R"({"operations":[)" + adminOp("o1", "running", R"(,"phase":"booting")", true) + "," +
                 adminOp("o2", "failed",
                         R"(,"phase":"x","error":{"code":"no_capacity","message":"full"})", false) +
                 R"(],"stuckMinutes":10})");
  EXPECT_EQ(t.run({"admin", "ops", "--state", "active", "--limit", "2", "--stuck-minutes", "10"}),
            0)
      << t.err.str();
  // A running operation shows its phase in parentheses, while the failed one hides its phase "x"
  // and shows the error as code and message. An empty ERROR cell still leaves the two spaces of
  // the column gap at the end of the line.
  EXPECT_EQ(
      t.out.str(),
      // clang-format off
            "ID  TYPE   STATE                    MACHINE  OWNER  CREATED           UPDATED           ERROR\n"
            "o1  start  running (booting) STUCK  web      ada    2026-06-09 10:00  2026-06-09 10:20  \n"
            "o2  start  failed                   m_o2     ada    2026-06-09 10:00  2026-06-09 10:20  no_capacity: full\n");
  // clang-format on
  EXPECT_EQ(t.err.str(), "STUCK: queued or running for more than 10 minutes.\n");
}

// Nothing unset is sent, and nothing stuck explains nothing.
TEST_F(AdminMachinesTest, OperationsWithoutFlagsOrStuckOnes) {
  srv.answer("GET /v1/admin/operations", 200,
             R"({"operations":[)" + adminOp("o1", "queued", "", false) + R"(],"stuckMinutes":15})");
  // A limit of 0 and a negative number of minutes count as unset, so neither reaches the query.
  EXPECT_EQ(t.run({"admin", "operations", "--limit", "0", "--stuck-minutes=-3"}), 0) << t.err.str();
  EXPECT_EQ(t.err.str(), "");
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /v1/admin/operations"});
}

TEST_F(AdminMachinesTest, Connections) {
  // The second connection has no machineName and falls back to m_b. The byte counts sit on the
  // unit limits: 1023 stays "1023 B", 1024 becomes "1.0 KiB" and 1048576 becomes "1.0 MiB".
  srv.answer("GET /v1/admin/connections", 200,
             R"({"connections":[{"id":"c1","machineId":"m_a","machineName":"web","ownerId":7,)"
             R"("ownerLogin":"ada","remoteAddr":"203.0.113.9:5100","since":"2026-06-09T01:00:00Z",)"
             R"("bytesIn":1024,"bytesOut":1048576},{"id":"c2","machineId":"m_b","ownerId":8,)"
             R"("ownerLogin":"bob","remoteAddr":"[::1]:22","since":"2026-06-08T15:00:00Z",)"
             R"("bytesIn":0,"bytesOut":1023}]})");
  EXPECT_EQ(t.run({"admin", "conns", "ls"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "ID  MACHINE  OWNER  FROM              SINCE             IN       OUT\n"
            "c1  web      ada    203.0.113.9:5100  2026-06-09 10:00  1.0 KiB  1.0 MiB\n"
            "c2  m_b      bob    [::1]:22          2026-06-09 00:00  0 B      1023 B\n");

  // The slash of the ID must travel as %2F, or it would split the path into one more segment. The
  // message shows the ID as it was typed.
  srv.answer("DELETE /v1/admin/connections/c%2F1", 204, "");
  auto r = runFresh({"admin", "connections", "close", "c/1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Connection c/1 closed.\n");
}

TEST_F(AdminMachinesTest, StorageReport) {
  // The job times are chosen for rounding to whole seconds: 4 minutes 0.4 seconds shows as 4m0s,
  // and 1 hour 5.5 seconds goes up to 1h0m6s. The sizes are round in powers of 1024: 3221225472
  // bytes are 3.0 GiB and 1536 bytes are 1.5 KiB.
  srv.answer(
      "GET /v1/admin/storage", 200,
      R"({"configured":true,"endpoint":"https://s3.test","bucket":"snaps","prefix":"prod/",)"
      R"("gc":{"dryRun":true,"intervalHours":6,"graceHours":48},"jobs":[)"
      R"({"job":"gc","startedAt":"2026-06-09T01:00:00Z","finishedAt":"2026-06-09T01:04:00.4Z",)"
      R"("stats":{"deleted":3}},)"
      R"({"job":"usage","startedAt":"2026-06-09T00:00:00Z","finishedAt":"2026-06-09T01:00:05.5Z",)"
      R"("error":"bucket gone","stats":null},)"
      R"({"job":"quick","startedAt":"2026-06-09T00:00:00Z","finishedAt":"2026-06-09T00:00:12Z"}],)"
      R"("usage":{"computedAt":"2026-06-08T23:00:00Z","users":4,"logicalBytes":3221225472,)"
      R"("storedBytes":1073741824,"exclusiveBytes":536870912,"bucketChunkBytes":2147483648},)"
      R"("client":{"requests":120,"retries":3,"failures":1,"timeouts":2,"bytesUp":1048576,)"
      R"("bytesDown":1536},"pools":[{"pool":"gpu","endpoint":"e","bucket":"b","client":null}]})");
  EXPECT_EQ(t.run({"admin", "storage"}), 0) << t.err.str();
  // The text form leaves out the counters in "stats" and the "pools" entry, although the answer
  // has both. A job with an error shows it in place of "ok".
  EXPECT_EQ(t.out.str(),
            "Object storage  s3://snaps/prod/ at https://s3.test\n"
            "GC              every 6h, grace 48h, dry run (deletes nothing)\n"
            "Usage           4 users: 3.0 GiB logical, 1.0 GiB stored, 512.0 MiB exclusive "
            "(computed 2026-06-09 08:00)\n"
            "Bucket chunks   2.0 GiB\n"
            "Last gc run     2026-06-09 10:00, took 4m0s, ok\n"
            "Last usage run  2026-06-09 09:00, took 1h0m6s, error: bucket gone\n"
            "Last quick run  2026-06-09 09:00, took 12s, ok\n"
            "S3 client       120 requests, 3 retries, 1 failures, 2 timeouts; 1.0 MiB up, 1.5 KiB "
            "down since start\n");
}

TEST_F(AdminMachinesTest, StorageNeverSetUp) {
  // Each null or empty part drops its line: no jobs, no bucket chunks, no client counters. A null
  // computedAt gives "not computed yet" even though the user and byte counts are absent, and
  // dryRun false removes the note after the grace time.
  srv.answer("GET /v1/admin/storage", 200,
             R"({"configured":false,"gc":{"dryRun":false,"intervalHours":24,"graceHours":72},)"
             R"("jobs":[],"usage":{"computedAt":null,"bucketChunkBytes":null},"client":null})");
  EXPECT_EQ(t.run({"admin", "storage"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "Object storage  not configured\n"
            "GC              every 24h, grace 72h\n"
            "Usage           not computed yet\n");
}

// The JSON form is the whole report, each job's counters passed through.
TEST_F(AdminMachinesTest, StorageAsJSON) {
  srv.answer("GET /v1/admin/storage", 200,
             R"({"configured":false,"gc":{"dryRun":false,"intervalHours":0,"graceHours":0},)"
             R"("jobs":[{"job":"gc","startedAt":"2026-06-09T00:00:00Z",)"
             R"("finishedAt":"2026-06-09T00:00:00Z","stats":{"a":[1,"<"],"b":2.5}}],)"
             R"("usage":{"computedAt":null,"users":0,"logicalBytes":0,"storedBytes":0,)"
             R"("exclusiveBytes":0,"bucketChunkBytes":null},"client":null})");
  EXPECT_EQ(t.run({"admin", "storage", "--json"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "{\n  \"configured\": false,\n  \"gc\": {\n    \"dryRun\": false,\n"
            "    \"intervalHours\": 0,\n    \"graceHours\": 0\n  },\n  \"jobs\": [\n    {\n"
            "      \"job\": \"gc\",\n      \"startedAt\": \"2026-06-09T00:00:00Z\",\n"
            "      \"finishedAt\": \"2026-06-09T00:00:00Z\",\n      \"stats\": {\n"
            "        \"a\": [\n          1,\n          \"\\u003c\"\n        ],\n"
            "        \"b\": 2.5\n      }\n    }\n  ],\n  \"usage\": {\n"
            "    \"computedAt\": null,\n    \"users\": 0,\n    \"logicalBytes\": 0,\n"
            "    \"storedBytes\": 0,\n    \"exclusiveBytes\": 0,\n"
            "    \"bucketChunkBytes\": null\n  },\n  \"client\": null\n}\n");
}

}  // namespace
}  // namespace skelvane
