// Every user's sandboxes, operations, connections and the snapshot store, as operators see
// them on the devserver.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "tests/devserver/admin_fixture.h"

namespace sv::e2e {
namespace {

using AdminMachines = AdminTest;
using AdminOps = AdminTest;
using AdminStorage = AdminTest;
using nlohmann::json;

// Names come out in the order of the answer, so comparing them with an expected list checks
// sorting and paging as well as filtering. The admin list nests the owner's view of a sandbox
// under "machine", and the name is read from there.
std::vector<std::string> namesOf(const json& list) {
  std::vector<std::string> names;
  for (const auto& m : list) names.push_back(m["machine"]["name"]);
  return names;
}

// Sums the sizes of the regular files at any depth. is_regular_file() follows links, so without
// the is_symlink() test a linked file would be counted at its target's size. A missing directory
// throws from the iterator, which fails the test rather than giving 0.
int64_t bytesUnder(const std::filesystem::path& dir) {
  int64_t total = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && !e.is_symlink()) total += static_cast<int64_t>(e.file_size());
  return total;
}

// The nested "machine" object must equal what the owner gets for the same sandbox, so it is
// compared as JSON. The fields added for operators are then compared as text.
TEST_F(AdminMachines, EachSandboxIsListedWithOwnerHostAndWhatIsUnderWay) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  signInBoth();
  std::string id = devMachine({{"name", "web"}})["id"];
  json mine = asDemo("GET", "/v1/machines/web").body;

  auto a = asOps("GET", "/v1/admin/machines");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["machines"][0]["machine"], mine);
  // A plain nlohmann::json sorts its keys, so the text is taken from ordered(), which keeps the
  // order of the answer. Comparing dumps also tells a null field from an absent one.
  auto m = ordered(a)["machines"][0];
  m.erase("machine");
  // The fake clock stands at 12:00:00 here, so idleSuspendAt at 12:30:00 means 30 minutes without
  // use. Moving the start time or the idle limit changes this text.
  EXPECT_EQ(m.dump(), R"({"ownerId":1,"ownerLogin":"demo","ownerName":"Demo User","host":"h1",)"
                      R"("operation":null,"lastAccessAt":null,)"
                      R"("idleSuspendAt":"2025-06-01T12:30:00Z","snapshots":0,"publicPorts":0})");
  // What is left is the envelope around the list. It holds no "limit" because the query gave none,
  // and "hosts" names all three hosts although the one sandbox is on h1.
  auto rest = ordered(a);
  rest.erase("machines");
  EXPECT_EQ(rest.dump(),
            R"({"total":1,"offset":0,"hosts":["h1","h2","h3"],"templates":["agent-browser"]})");

  // An operator's stop is the owner's operation, and shows up under way.
  clock().advance("1m");
  // The minute added before this call sets the stop apart from the creation: stateChangedAt below
  // must be 12:01:00, not 12:00:00.
  auto stop = asOps("POST", "/v1/admin/machines/" + id + "/stop", "{}");
  ASSERT_EQ(stop.status, 202) << stop.text;
  EXPECT_EQ(stop.body["connectionsClosed"], 0);
  // The clock does not move again in this test, so the owner's view of the operation, the one
  // shown as under way and the single entry of the sandbox's history can all be compared with this
  // same object.
  json op = stop.body["operation"];
  EXPECT_EQ(op["type"], "stop");
  EXPECT_EQ(op["trigger"], "admin");
  EXPECT_EQ(asDemo("GET", "/v1/operations/" + op["id"].get<std::string>()).body, op);
  json detail = adminMachine(id);
  EXPECT_EQ(detail["operation"], op);
  EXPECT_EQ(detail["stateChangedAt"], "2025-06-01T12:01:00Z");
  // The listing above had an idleSuspendAt for the running sandbox. Once a stop is under way the
  // key is gone altogether, not null.
  EXPECT_FALSE(detail.contains("idleSuspendAt"));
  EXPECT_EQ(detail["operations"], json::array({op}));
  EXPECT_EQ(detail["ports"], json::array());
}

// Three sandboxes that differ in name, owner, host, state, template and creation time are queried
// in turn. If two of them shared more of these values, a filter or sort that did nothing could go
// unnoticed.
TEST_F(AdminMachines, TheListIsFilteredSortedAndPagedByItsQuery) {
  ASSERT_NO_FATAL_FAILURE(start());
  signInBoth();
  // The creation times are one minute apart, 10:00, 10:01 and 10:02, which makes web, db, api-1
  // the order when no sort is given.
  devPost("/_dev/machines", {{"name", "web"}, {"createdAt", "2025-05-01T10:00:00Z"}});
  devPost("/_dev/machines?host=h2", {{"name", "db"},
                                     {"state", "stopped"},
                                     {"template", "ubuntu-24.04"},
                                     {"createdAt", "2025-05-01T10:01:00Z"}});
  devPost("/_dev/machines?user=alice&host=h3",
          {{"name", "api-1"}, {"state", "suspended"}, {"createdAt", "2025-05-01T10:02:00Z"}});
  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  // Sorting comes before paging: "order=desc&limit=2" turns web, db, api-1 into api-1, db, web and
  // keeps the first two. An offset past the end gives an empty list with status 200. An owner may
  // be given as an ID or as a login in either case, and states separated by commas are
  // alternatives.
  const Case cases[] = {
      {"", {"web", "db", "api-1"}},
      // Not a text a sandbox ID can hold, so only the name matches.
      {"?q=I-1", {"api-1"}},
      {"?q=demo", {"web", "db"}},
      {"?state=running,suspended", {"web", "api-1"}},
      {"?owner=alice", {"api-1"}},
      {"?owner=1", {"web", "db"}},
      {"?owner=DEMO", {"web", "db"}},
      {"?host=h2", {"db"}},
      {"?template=ubuntu-24.04", {"db"}},
      {"?sort=name", {"api-1", "db", "web"}},
      {"?sort=name&order=desc", {"web", "db", "api-1"}},
      {"?sort=owner", {"api-1", "web", "db"}},
      {"?sort=state", {"web", "db", "api-1"}},
      {"?order=desc&limit=2", {"api-1", "db"}},
      {"?limit=1&offset=1", {"db"}},
      {"?offset=5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto a = asOps("GET", "/v1/admin/machines" + c.query);
    ASSERT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(namesOf(a.body["machines"]), c.names);
  }
  // "total" counts the sandboxes that match, 3, and not the one on this page. Limit and offset are
  // echoed as they were asked for.
  json paged = asOps("GET", "/v1/admin/machines?limit=1&offset=1").body;
  EXPECT_EQ(paged["total"], 3);
  EXPECT_EQ(paged["limit"], 1);
  EXPECT_EQ(paged["offset"], 1);
  EXPECT_EQ(adminMachine(paged["machines"][0]["machine"]["id"])["ownerLogin"], "demo");

  // A value that is unknown, malformed or out of range is refused with 400 instead of being
  // replaced by a default, so a mistyped query can't pass for a valid one.
  for (const char* bad : {"?sort=size", "?order=up", "?limit=-1", "?limit=1001", "?offset=x"}) {
    SCOPED_TRACE(bad);
    auto a = asOps("GET", std::string("/v1/admin/machines") + bad);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["error"]["code"], "bad_request");
  }

  // An owner is resolved, by ID or login: an unknown one is not an empty list.
  devPost("/_dev/users", {{"login", "carol"}});
  // carol exists but has no sandboxes, which gives an empty list. The two values below match no
  // user, by login or by number, and must give 404 instead.
  EXPECT_TRUE(namesOf(asOps("GET", "/v1/admin/machines?owner=carol").body["machines"]).empty());
  for (const char* unknown : {"nobody", "999"}) {
    SCOPED_TRACE(unknown);
    auto a = asOps("GET", std::string("/v1/admin/machines?owner=") + unknown);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body["error"]["code"], "not_found");
    EXPECT_EQ(a.body["error"]["message"], std::string("no such user: ") + unknown);
  }
}

// Runs on real time, with one running and one stopped sandbox. It covers the requests that are
// refused, the one that has nothing to do, and the conflict between two operations on the same
// sandbox.
TEST_F(AdminMachines, StopSuspendAndDeleteFollowTheRulesOfTheOwnersOwnRequests) {
  ASSERT_NO_FATAL_FAILURE(start());
  signInBoth();
  std::string web = devMachine({{"name", "web"}})["id"];
  std::string off = devMachine({{"name", "off"}, {"state", "stopped"}})["id"];
  struct Case {
    std::string method, path;
    int status;
    std::string code;
  };
  // Suspending needs a sandbox that isn't stopped, hence the 409. The third row uses the name of a
  // sandbox that does exist: admin paths take IDs, so "web" is not found here although its owner
  // can use the name.
  const Case refusals[] = {
      {"POST", "/v1/admin/machines/" + off + "/suspend", 409, "failed_precondition"},
      {"POST", "/v1/admin/machines/m_nosuchsandbox22/stop", 404, "not_found"},
      {"POST", "/v1/admin/machines/web/stop", 404, "not_found"},
      {"DELETE", "/v1/admin/machines/m_nosuchsandbox22", 404, "not_found"},
      {"GET", "/v1/admin/machines/m_nosuchsandbox22", 404, "not_found"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto a = asOps(c.method, c.path, c.method == "POST" ? "{}" : "");
    EXPECT_EQ(a.status, c.status) << a.text;
    EXPECT_EQ(a.body["error"]["code"], c.code);
  }
  // A sandbox in the state asked for is done at once.
  auto again = asOps("POST", "/v1/admin/machines/" + off + "/stop", "{}");
  // Stopping a stopped sandbox is not a conflict. It is accepted like any other stop, and the
  // operation it returns has already succeeded, so a caller that waits on it needs no special
  // case.
  EXPECT_EQ(again.status, 202);
  EXPECT_EQ(again.body["operation"]["state"], "succeeded");

  auto pause = asOps("POST", "/v1/admin/machines/" + web + "/suspend", "{}");
  ASSERT_EQ(pause.status, 202) << pause.text;
  // Must follow the suspend directly, since the conflict exists just while that operation is under
  // way. The error carries its ID, which tells the caller what to wait for before trying again.
  auto busy = asOps("DELETE", "/v1/admin/machines/" + web);
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body["error"]["operationId"], pause.body["operation"]["id"]);
  EXPECT_EQ(waitDone(pause.body["operation"]["id"])["machine"]["state"], "suspended");

  auto del = asOps("DELETE", "/v1/admin/machines/" + web);
  ASSERT_EQ(del.status, 202) << del.text;
  // A delete answers with the operation itself, while stop and suspend put it under "operation".
  // Hence "type" is read from the top level here.
  EXPECT_EQ(del.body["type"], "delete");
  EXPECT_EQ(del.body["trigger"], "admin");
  // The 202 says only that the delete was accepted. The owner's 404 is certain once the operation
  // is done.
  waitDone(del.body["id"]);
  EXPECT_EQ(asDemo("GET", "/v1/machines/" + web).status, 404);
}

// Walks one sandbox from the default pool to edge and back, checking the copy counts, the pool and
// the host after the moves.
TEST_F(AdminMachines, MovingASandboxToAnotherPoolCopiesItsChunksOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  signInBoth();
  // Created through the owner's own endpoint and waited for, because the copy counts below need a
  // sandbox with files on disk.
  json op = asDemo("POST", "/v1/machines", R"({"name":"web"})", newKey()).body;
  std::string id = op["machineId"];
  waitDone(op["id"]);
  auto move = [&](const std::string& body) {
    return asOps("POST", "/v1/admin/machines/" + id + "/move", body);
  };
  // The sandbox has to be stopped or paused first; the message gives its name and state. The same
  // body succeeds further down, so the state alone is what is refused here.
  auto running = move(R"({"pool":"edge"})");
  EXPECT_EQ(running.status, 409);
  EXPECT_EQ(running.body["error"]["message"],
            "sandbox web is running; stop or pause it before moving it");
  waitDone(asDemo("POST", "/v1/machines/web/stop", "{}", newKey()).body["id"]);

  // Measured after the stop has finished and before the move, so that the files no longer change
  // and copiedBytes can be compared with an exact number. The assertion below keeps the test from
  // passing on an empty directory.
  int64_t bytes = bytesUnder(std::filesystem::path(dataPath()) / "machines" / id);
  ASSERT_GT(bytes, 0);
  auto a = move(R"({"pool":"edge"})");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body, (json{{"id", id},
                          {"pool", "edge"},
                          {"chunks", 1},
                          {"copiedChunks", 1},
                          {"copiedBytes", bytes}}));
  // The host follows the pool: edge places the sandbox on h3, and the move back to default puts it
  // on h1 again.
  json m = adminMachine(id);
  EXPECT_EQ(m["pool"], "edge");
  EXPECT_EQ(m["host"], "h3");
  // The sandbox is in edge already, so the second move succeeds but copies no chunk. Repeating a
  // move is therefore harmless to its result.
  EXPECT_EQ(move(R"({"pool":"edge"})").body["copiedChunks"], 0);
  EXPECT_EQ(move(R"({"pool":"default"})").body["pool"], "default");
  EXPECT_EQ(adminMachine(id)["host"], "h1");

  // In turn: no pool, a pool that doesn't exist, and a key that a move doesn't take.
  for (const char* bad : {R"({})", R"({"pool":"moon"})", R"({"pool":"edge","name":"x"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(move(bad).status, 400);
  }
}

// A copy makes a second snapshot with its own ID for the same owner, while a move keeps the ID.
// Both are asked for by operators and seen through the owner's list.
TEST_F(AdminMachines, ASnapshotMovesOrIsCopiedForItsOwnerToAnotherPool) {
  ASSERT_NO_FATAL_FAILURE(start());
  signInBoth();
  std::string id = devPost("/_dev/snapshots", {{"name", "base"}})["id"];
  // A snapshot that is still pending, kept for the move below that must be refused with 409.
  std::string pending = devPost("/_dev/snapshots", {{"name", "p"}, {"status", "pending"}})["id"];
  auto path = [](const std::string& snap, const char* word) {
    return "/v1/admin/snapshots/" + snap + "/" + word;
  };

  auto copy = asOps("POST", path(id, "copy"), R"({"pool":"edge"})");
  ASSERT_EQ(copy.status, 201) << copy.text;
  std::string dup = copy.body["id"];
  EXPECT_NE(dup, id);
  EXPECT_EQ(copy.body["pool"], "edge");
  json snaps = asDemo("GET", "/v1/snapshots").body["snapshots"];
  // The two made above and the copy. The size is asserted first because the lines below index the
  // third entry, where the copy is listed.
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_EQ(snaps[2]["id"], dup);
  // With no name given, the copy is called after its source and the pool: "base" and "edge" make
  // "base-edge".
  EXPECT_EQ(snaps[2]["name"], "base-edge");
  EXPECT_EQ(asOps("POST", path(id, "copy"), R"({"pool":"edge","name":"mine"})").status, 201);

  auto move = asOps("POST", path(id, "move"), R"({"pool":"edge"})");
  EXPECT_EQ(move.status, 200) << move.text;
  EXPECT_EQ(move.body["id"], id);

  struct Case {
    std::string path, body;
    int status;
  };
  // A name is accepted on a copy but not on a move. One row is not a refusal: an empty name on a
  // copy still gives 201. An unknown pool is a bad request, whereas an unknown snapshot is not
  // found.
  const Case refusals[] = {
      {path(id, "move"), R"({"pool":"edge","name":"x"})", 400},
      {path(id, "copy"), R"({"pool":"nowhere"})", 400},
      {path(id, "copy"), R"({"pool":"edge","name":""})", 201},
      {path(pending, "move"), R"({"pool":"edge"})", 409},
      {path("sn_nosuchsnapshot22", "move"), R"({"pool":"edge"})", 404},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.path + " " + c.body);
    EXPECT_EQ(asOps("POST", c.path, c.body).status, c.status);
  }
}

// A copy's files are made apart from the change of state: the copy must hold them all, and a
// copy that is refused must leave no directory behind.
TEST_F(AdminMachines, ACopiedSnapshotHoldsItsFilesAndARefusedCopyLeavesNone) {
  ASSERT_NO_FATAL_FAILURE(start());
  signInBoth();
  auto snapshots = std::filesystem::path(dataPath()) / "snapshots";
  // 4 MiB, or 4194304 bytes. The chunk counts expected below depend on this size, so it has to
  // match the one the server counts with.
  constexpr int64_t kChunk = int64_t{4} << 20;
  std::string base = devPost("/_dev/snapshots", {{"name", "base"}})["id"];
  // A name as long as names go, so that the copy's default name is too long.
  std::string longest = devPost("/_dev/snapshots", {{"name", std::string(63, 'l')}})["id"];
  // The snapshots were made without files, so the test writes them under the server's data
  // directory. "data/big" is one byte longer than a chunk, which makes the rounding visible.
  for (const auto& [id, file, bytes] :
       {std::tuple{base, "etc/hostname", int64_t{7}}, std::tuple{base, "data/big", kChunk + 1},
        std::tuple{longest, "f", int64_t{3}}}) {
    auto path = snapshots / id / file;
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the bytes are on disk
    // before any copy is asked for.
    std::ofstream(path) << std::string(static_cast<size_t>(bytes), 'x');
  }
  // 7 + 4194304 + 1 = 4194312 bytes, which round up to 2 chunks. The count is taken on the
  // snapshot's total: rounding each file by itself would give 1 + 2 = 3.
  int64_t bytes = 7 + kChunk + 1;

  auto copy = asOps("POST", "/v1/admin/snapshots/" + base + "/copy", R"({"pool":"edge"})");
  ASSERT_EQ(copy.status, 201) << copy.text;
  std::string dup = copy.body["id"];
  EXPECT_EQ(copy.body, (json{{"id", dup},
                             {"pool", "edge"},
                             {"chunks", 2},
                             {"copiedChunks", 2},
                             {"copiedBytes", bytes}}));
  // The same total shows that no file was lost or cut short, and the path below shows that the
  // directory tree was kept.
  EXPECT_EQ(bytesUnder(snapshots / dup), bytes);
  EXPECT_TRUE(std::filesystem::exists(snapshots / dup / "etc" / "hostname"));

  // The default name would be 63 + 5 = 68 characters, since "-edge" is added to the 63 of the
  // source. The refusal comes from that name, as the pool and the snapshot are both valid.
  auto refused = asOps("POST", "/v1/admin/snapshots/" + longest + "/copy", R"({"pool":"edge"})");
  EXPECT_EQ(refused.status, 400) << refused.text;
  EXPECT_TRUE(std::string(refused.body["error"]["message"])
                  .starts_with("invalid copy: the copy's name " + std::string(63, 'l') + "-edge"))
      << refused.text;
  // Directory order is unspecified, so the names go into a set. Comparing the whole set means that
  // a directory left by the refused copy would show up as an extra entry under whatever name it
  // had.
  std::set<std::string> dirs;
  for (const auto& e : std::filesystem::directory_iterator(snapshots))
    dirs.insert(e.path().filename().string());
  EXPECT_EQ(dirs, (std::set<std::string>{base, longest, dup}));

  // Within its own pool a snapshot moves without copying a chunk.
  auto stay = asOps("POST", "/v1/admin/snapshots/" + base + "/move", R"({"pool":"default"})");
  // "chunks" still reports the snapshot's size of 2, while both copied counters are 0.
  EXPECT_EQ(stay.body, (json{{"id", base},
                             {"pool", "default"},
                             {"chunks", 2},
                             {"copiedChunks", 0},
                             {"copiedBytes", 0}}))
      << stay.text;
}

// Follows three operations on a clock that the test moves: one held in the queue, one that runs
// and ends, and one stuck with an age set by hand. Time passes only where advance() is called, so
// the steps depend on their order.
TEST_F(AdminOps, OperationsQueuedOrRunningPastTheThresholdAreStuck) {
  // Sign-ins that outlast the hour the clock moves.
  ASSERT_NO_FATAL_FAILURE(startFake({"--access-ttl", "24h"}));
  signInBoth();
  FakeClock c = clock();
  // Asked for before the first create, so that this operation is the one held back. The create 15
  // minutes later is then free to run.
  devPost("/_dev/operations/stuck", {{"count", 1}});
  json stuck = asDemo("POST", "/v1/machines", R"({"name":"stuck"})", newKey()).body;
  c.advance("15m");
  json moving = asDemo("POST", "/v1/machines", R"({"name":"moving"})", newKey()).body;
  // Long enough for the second operation to be running but not finished. It also takes the first
  // one past the threshold, to 15 minutes and 20 ms.
  c.advance("20ms");

  auto a = asOps("GET", "/v1/admin/operations");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["stuckMinutes"], 15);
  ASSERT_EQ(a.body["operations"].size(), 2u);
  // Most recently updated first: the one now running.
  EXPECT_EQ(a.body["operations"][0]["operation"],
            asDemo("GET", "/v1/operations/" + moving["id"].get<std::string>()).body);
  // The operation itself was compared with the owner's view just above, so only the operator's
  // fields remain. The lease ends at 12:15:00.06, 40 ms after the present moment.
  auto run = ordered(a)["operations"][0];
  run.erase("operation");
  EXPECT_EQ(run.dump(),
            R"({"ownerId":1,"ownerLogin":"demo","machineName":"moving",)"
            R"("leaseOwner":"h2","leaseUntil":"2025-06-01T12:15:00.06Z","stuck":false})");
  json old = a.body["operations"][1];
  EXPECT_EQ(old["operation"]["state"], "queued");
  EXPECT_EQ(old["stuck"], true) << "15m20ms after it began";
  // No host has taken the queued operation, so it has no lease owner.
  EXPECT_TRUE(old["leaseOwner"].is_null());

  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  // "active" covers both queued and running. Raising the threshold to 16 minutes empties the stuck
  // list, because the queued operation is only 15 minutes and 20 ms old.
  const Case cases[] = {
      {"?state=stuck", {"stuck"}},
      {"?state=queued", {"stuck"}},
      {"?state=active", {"moving", "stuck"}},
      {"?state=succeeded", {}},
      {"?limit=1", {"moving"}},
      {"?state=stuck&stuckMinutes=16", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    auto list = asOps("GET", "/v1/admin/operations" + k.query);
    ASSERT_EQ(list.status, 200) << list.text;
    std::vector<std::string> names;
    for (const auto& op : list.body["operations"]) names.push_back(op["machineName"]);
    EXPECT_EQ(names, k.names);
  }
  EXPECT_EQ(asOps("GET", "/v1/admin/operations?stuckMinutes=16").body["stuckMinutes"], 16);
  // Unlike the sandbox list, a limit of 0 is among the refused values here, as is a threshold of 0
  // minutes.
  for (const char* bad :
       {"?state=odd", "?limit=0", "?limit=501", "?stuckMinutes=0", "?stuckMinutes=x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(asOps("GET", std::string("/v1/admin/operations") + bad).status, 400);
  }

  // The moving one ends; one made to stick with an age of its own is stuck at once.
  c.advance("40ms");
  json late = asDemo("POST", "/v1/machines", R"({"name":"late"})", newKey()).body;
  // Sent before the clock moves again, while the new operation has not had time to run. An age of
  // 20 minutes is already over the default threshold of 15.
  devPost("/_dev/operations/stuck", {{"id", late["id"]}, {"since", "20m"}});
  c.advance("1h");
  auto now = asOps("GET", "/v1/admin/operations?state=stuck").body["operations"];
  // These are "stuck" and "late". The one called "moving" has finished and is no longer listed.
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0]["operation"]["state"], "queued");
  // An operation that has ended can't be made stuck. The request goes through client() because the
  // status is what matters here.
  auto done = client().Post("/_dev/operations/stuck", json{{"id", moving["id"]}}.dump(),
                            "application/json");
  EXPECT_EQ(done->status, 409);
}

// Reads the report before any job has run, after a usage run, after a gc run and after a failed gc
// run. Each step builds on the entries left by the one before.
TEST_F(AdminStorage, TheReportShowsTheStoreAndTheRunsOfItsJobs) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  signInBoth();
  std::string endpoint = "file://" + dataPath();
  auto a = asOps("GET", "/v1/admin/storage");
  ASSERT_EQ(a.status, 200) << a.text;
  // Before the first usage run computedAt and bucketChunkBytes are null, though the other totals
  // are 0. Null means not yet measured.
  EXPECT_EQ(ordered(a).dump(),
            R"({"configured":true,"endpoint":")" + endpoint +
                R"(","bucket":"skelvane-devserver","prefix":"snapshots/","gc":{"dryRun":true,)"
                R"("intervalHours":24,"graceHours":72},"jobs":[],"usage":{"computedAt":null,)"
                R"("users":0,"logicalBytes":0,"storedBytes":0,"exclusiveBytes":0,)"
                R"("bucketChunkBytes":null},"client":{"requests":0,"retries":0,"failures":0,)"
                R"("timeouts":0,"bytesUp":0,"bytesDown":0},"pools":[{"pool":"edge","endpoint":")" +
                endpoint +
                R"(","bucket":"skelvane-devserver-edge","prefix":"snapshots/",)"
                R"("client":null}]})");
  EXPECT_TRUE(asOps("GET", "/v1/admin/users").body["users"][0]["storedBytes"].is_null());

  devPost("/_dev/snapshots", {{"name", "s"}});
  json report = devPost("/_dev/storage/jobs", {{"job", "usage"}});
  // The call that runs a job returns the same report that operators read, so later steps can use
  // either one.
  EXPECT_EQ(asOps("GET", "/v1/admin/storage").body, report);
  auto shown = ordered(asOps("GET", "/v1/admin/storage"));
  // The snapshot has no files, so its stored size is 0, yet logicalBytes is 12 × 1073741824 =
  // 12884901888. The logical size therefore doesn't come from what is on disk.
  EXPECT_EQ(shown["usage"].dump(),
            R"({"computedAt":"2025-06-01T12:00:00Z","users":1,"logicalBytes":12884901888,)"
            R"("storedBytes":0,"exclusiveBytes":0,"bucketChunkBytes":0})");
  // The counters of a job are a JSON object of its own, in no particular order.
  EXPECT_EQ(report["jobs"], json::parse(R"([{"job":"usage","startedAt":"2025-06-01T12:00:00Z",)"
                                        R"("finishedAt":"2025-06-01T12:00:00Z","stats":{)"
                                        R"("users":1,"snapshots":1,"storedBytes":0}}])"));
  // Null before the usage job and 0 after it: the users list tells unmeasured from empty.
  EXPECT_EQ(asOps("GET", "/v1/admin/users").body["users"][0]["storedBytes"], 0);

  // Files no snapshot owns are found and kept.
  auto orphan = std::filesystem::path(dataPath()) / "snapshots" / "sn_orphan";
  // A directory made straight on disk, with no snapshot behind its name, is what gc counts as an
  // orphan.
  std::filesystem::create_directories(orphan);
  std::ofstream(orphan / "f") << "12345";
  // The report said dryRun is true, so the 5 bytes are counted but "deleted" stays 0 and the file
  // must survive.
  devPost("/_dev/storage/jobs", {{"job", "gc"}});
  EXPECT_EQ(asOps("GET", "/v1/admin/storage").body["jobs"][1]["stats"],
            json::parse(R"({"orphans":1,"orphanBytes":5,"deleted":0})"));
  EXPECT_TRUE(std::filesystem::exists(orphan / "f"));

  report = devPost("/_dev/storage/jobs", {{"job", "gc"}, {"error", "bucket unreachable"}});
  // Still two entries after three runs: a new gc run takes the place of the last one. The failed
  // run has an error and null stats instead of the earlier counts.
  ASSERT_EQ(report["jobs"].size(), 2u);
  EXPECT_EQ(report["jobs"][1]["error"], "bucket unreachable");
  EXPECT_TRUE(report["jobs"][1]["stats"].is_null());
  EXPECT_EQ(report["client"]["failures"], 1);
  EXPECT_EQ(client().Post("/_dev/storage/jobs", R"({"job":"fsck"})", "application/json")->status,
            400);
}

// The jobs size snapshot directories apart from reading the state; the totals must still
// add up per user and per chunk, and gc must skip what a snapshot owns.
TEST_F(AdminStorage, UsageTotalsEachUsersFilesAndGcCountsOnlyUnownedOnes) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  signInBoth();
  auto snapshots = std::filesystem::path(dataPath()) / "snapshots";
  // Writes a file of the given size under a snapshot's directory. It needs no snapshot to exist
  // for the ID, which is how the unowned directory is made below.
  auto fill = [&](const std::string& id, const std::string& file, size_t bytes) {
    auto path = snapshots / id / file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << std::string(bytes, 'x');
  };
  constexpr int64_t kChunk = int64_t{4} << 20;
  // Two of demo's, one just over a chunk, and one of ops'.
  std::string a = devPost("/_dev/snapshots?user=demo", {{"name", "a"}})["id"];
  std::string b = devPost("/_dev/snapshots?user=demo", {{"name", "b"}})["id"];
  std::string o = devPost("/_dev/snapshots?user=ops", {{"name", "o"}})["id"];
  fill(a, "data/home/dev/f", 3);
  fill(b, "big", kChunk + 1);
  fill(o, "etc/hostname", 7);
  fill("sn_unowned", "f", 5);

  json report = devPost("/_dev/storage/jobs", {{"job", "usage"}});
  // demo has 3 + 4194305 = 4194308 bytes, and ops' 7 bring the total to 4194315. The 5 unowned
  // bytes are left out.
  int64_t demoBytes = 3 + kChunk + 1, stored = demoBytes + 7;
  EXPECT_EQ(report["jobs"][0]["stats"],
            (json{{"users", 2}, {"snapshots", 3}, {"storedBytes", stored}}));
  EXPECT_EQ(report["usage"]["users"], 2);
  EXPECT_EQ(report["usage"]["storedBytes"], stored);
  EXPECT_EQ(report["usage"]["exclusiveBytes"], stored);
  // Each snapshot is rounded up to whole chunks: 1 for 3 bytes, 2 for one byte over a chunk, 1 for
  // 7 bytes. That makes 4 chunks, or 16777216 bytes.
  EXPECT_EQ(report["usage"]["bucketChunkBytes"], (1 + 2 + 1) * kChunk);
  std::map<std::string, json> byLogin;
  auto users = asOps("GET", "/v1/admin/users");
  // Keyed by login so that the checks below don't depend on the order of the list.
  for (const auto& u : users.body["users"]) byLogin[u["login"].get<std::string>()] = u;
  EXPECT_EQ(byLogin["demo"]["storedBytes"], demoBytes);
  EXPECT_EQ(byLogin["ops"]["storedBytes"], 7);

  report = devPost("/_dev/storage/jobs", {{"job", "gc"}});
  EXPECT_EQ(report["jobs"][1]["stats"],
            json::parse(R"({"orphans":1,"orphanBytes":5,"deleted":0})"));
}

TEST_F(AdminMachines, WithoutSshdThereAreNoConnectionsToListOrClose) {
  ASSERT_NO_FATAL_FAILURE(start({"--sshd", "none"}));
  signInBoth();
  auto a = asOps("GET", "/v1/admin/connections");
  ASSERT_EQ(a.status, 200) << a.text;
  // Compared as raw text to pin an empty array: without sshd the list is neither null nor an
  // error.
  EXPECT_EQ(a.text, R"({"connections":[]})");
  auto close = asOps("DELETE", "/v1/admin/connections/ssh_1");
  EXPECT_EQ(close.status, 404);
  EXPECT_EQ(close.body["error"]["message"], "no such connection: ssh_1");
}

}  // namespace
}  // namespace sv::e2e
