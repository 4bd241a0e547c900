// The admin endpoints on the devserver: who may use them, and users with their quotas.
#include <gtest/gtest.h>

#include "tests/devserver/admin_fixture.h"

namespace sv::e2e {
namespace {

using AdminUsers = AdminTest;
using nlohmann::json;

// Spliced into an expected dump, so the order of the keys matters as much as the numbers.
constexpr const char* kDefaultLimits = R"({"maxMachines":5,"maxSnapshots":50,"maxStoredGiB":500})";
// The sizes an admin can grant, from smallest to largest. Each has 2048 MiB per vCPU and the same
// disks, and a request for a pairing that isn't here, such as 64 vCPUs with 8192 MiB, is refused
// further down.
constexpr const char* kGrantable =
    R"([{"vcpus":2,"memMiB":4096,"persistentDiskGiB":20,"rootDiskGiB":10},)"
    R"({"vcpus":4,"memMiB":8192,"persistentDiskGiB":20,"rootDiskGiB":10},)"
    R"({"vcpus":8,"memMiB":16384,"persistentDiskGiB":20,"rootDiskGiB":10},)"
    R"({"vcpus":16,"memMiB":32768,"persistentDiskGiB":20,"rootDiskGiB":10}])";

// What a refused request must leave as it was: demo's sandbox, quota and sign-in, the hosts,
// the users and the operations.
struct Snapshot {
  json machine, usage, hosts, users, ops;
  // The defaulted comparison takes in each field, so a field added above is checked without a
  // change here.
  bool operator==(const Snapshot&) const = default;
};

// Tries each call in the table as three callers who must be refused, then checks that nothing they
// aimed at has changed. An admin endpoint is covered only if it has a row in the table.
TEST_F(AdminUsers, EveryEndpointRefusesAnyoneButASignedInAdminAndChangesNothing) {
  // With the fake clock, times in the compared answers don't drift between the two looks.
  ASSERT_NO_FATAL_FAILURE(startFake());
  signInBoth();
  json web = devMachine({{"name", "web"}});
  std::string id = web["id"];
  devPost("/_dev/snapshots", {{"name", "base"}});
  std::string snap = asDemo("GET", "/v1/snapshots").body["snapshots"][0]["id"];

  // The key belongs to ops, who is an admin, and still must not open these endpoints: they want
  // the sign-in itself.
  auto opsKey = asOps("POST", "/v1/keys", R"({"name":"ops key"})");
  ASSERT_EQ(opsKey.status, 201) << opsKey.text;

  auto look = [&] {
    return Snapshot{asDemo("GET", "/v1/machines/" + id).body, asDemo("GET", "/v1/usage").body,
                    asOps("GET", "/v1/admin/hosts").body, asOps("GET", "/v1/admin/users").body,
                    devOperations()};
  };
  // Taken after the sandbox, the snapshot and the key have been made, so that the setup isn't seen
  // as a change.
  Snapshot before = look();

  struct Call {
    std::string method, path, body;
  };
  // Most rows aim at things that exist, such as user 1, host h1 and the sandbox and snapshot just
  // made. A call that slipped through would then have something to change, and the final
  // comparison would show it.
  const Call calls[] = {
      {"GET", "/v1/admin/users", ""},
      {"PATCH", "/v1/admin/users/1", R"({"maxMachines":1})"},
      {"POST", "/v1/admin/users/1/disable", "{}"},
      {"POST", "/v1/admin/users/1/enable", "{}"},
      {"DELETE", "/v1/admin/users/1", ""},
      {"GET", "/v1/admin/hosts", ""},
      {"PATCH", "/v1/admin/hosts/h1", R"({"enabled":false})"},
      {"POST", "/v1/admin/hosts/h1/drain", ""},
      {"GET", "/v1/admin/hosts/h1/drain", ""},
      {"GET", "/v1/admin/machines", ""},
      {"GET", "/v1/admin/machines/" + id, ""},
      {"POST", "/v1/admin/machines/" + id + "/stop", "{}"},
      {"POST", "/v1/admin/machines/" + id + "/suspend", "{}"},
      {"DELETE", "/v1/admin/machines/" + id, ""},
      {"POST", "/v1/admin/machines/" + id + "/move", R"({"pool":"edge"})"},
      {"POST", "/v1/admin/snapshots/" + snap + "/move", R"({"pool":"edge"})"},
      {"POST", "/v1/admin/snapshots/" + snap + "/copy", R"({"pool":"edge"})"},
      {"GET", "/v1/admin/operations", ""},
      {"GET", "/v1/admin/connections", ""},
      {"DELETE", "/v1/admin/connections/ssh_1", ""},
      {"GET", "/v1/admin/storage", ""},
  };
  struct Caller {
    const char* name;
    std::function<void(httplib::Request&)> credential;
    int status;
    const char* code;
  };
  // No credential at all gives 401. The other two callers are known but not allowed, which gives
  // 403.
  const Caller callers[] = {
      {"nobody", [](httplib::Request&) {}, 401, "unauthenticated"},
      {"demo", [&](httplib::Request& r) { r.set_header("Authorization", "Bearer " + demoToken_); },
       403, "permission_denied"},
      {"an admin's API key",
       [&](httplib::Request& r) {
         r.set_header("X-API-Key", opsKey.body["key"].get<std::string>());
       },
       403, "permission_denied"},
  };
  for (const Caller& caller : callers)
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(caller.name) + ": " + c.method + " " + c.path);
      httplib::Request req;
      req.method = c.method;
      req.path = c.path;
      req.body = c.body;
      if (!c.body.empty()) req.set_header("Content-Type", "application/json");
      caller.credential(req);
      auto res = client().send(req);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, caller.status);
      json err = json::parse(res->body, nullptr, false);
      EXPECT_EQ(err["error"]["code"], caller.code) << res->body;
      // The ID in the error body must be the one in the response header, so that a refusal can be
      // matched to its request.
      EXPECT_EQ(err["error"]["requestId"], res->get_header_value("X-Request-Id"));
    }
  // look() reads demo's data with the same token as before, so this also shows that the refused
  // disable and delete calls didn't end demo's sign-in.
  EXPECT_TRUE(look() == before);
}

TEST_F(AdminUsers, TheListShowsEveryUserWithAccessAndQuotas) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  signInBoth();
  // A third user who is neither activated nor on the allowlist, to give the waitlist count
  // something to count.
  devPost("/_dev/users", {{"login", "wait"}, {"activated", false}, {"inviteRequired", true}});
  devMachine({{"name", "web"}});

  auto a = asOps("GET", "/v1/admin/users");
  ASSERT_EQ(a.status, 200) << a.text;
  auto demo = ordered(a)["users"][0];
  // A null maxMachines means that no quota of the user's own is set; "limits" then equals
  // "defaultLimits". storedBytes is null because no usage job has run. The user's own size is the
  // second of the grantable ones.
  EXPECT_EQ(
      demo.dump(),
      std::string(R"({"id":1,"login":"demo","name":"Demo User",)"
                  R"("createdAt":"2025-06-01T12:00:00Z","lastLoginAt":"2025-06-01T12:00:00Z",)"
                  R"("machines":1,"snapshots":0,"storedBytes":null,"allowlisted":true,)"
                  R"("admin":false,"accessGrantedAt":"2025-06-01T12:00:00Z","disabledAt":null,)"
                  R"("activatedAt":"2025-06-01T12:00:00Z","allowed":true,"maxMachines":null,)"
                  R"("maxSnapshots":null,"maxStoredGiB":null,"limits":)") +
          kDefaultLimits + R"(,"defaultLimits":)" + kDefaultLimits +
          R"(,"machineSpecs":[{"vcpus":4,"memMiB":8192,"persistentDiskGiB":20,)"
          R"("rootDiskGiB":10}],"grantableSpecs":)" +
          kGrantable + "}");
  EXPECT_EQ(a.body["users"][1]["login"], "ops");
  EXPECT_EQ(a.body["users"][1]["admin"], true);
  json wait = a.body["users"][2];
  EXPECT_EQ(wait["allowed"], false);
  EXPECT_EQ(wait["allowlisted"], false);
  EXPECT_TRUE(wait["activatedAt"].is_null());
  auto rest = ordered(a);
  rest.erase("users");
  // The 3 users split into 2 allowed and 1 waiting. "allowlist" and "admins" hold user IDs: demo
  // is 1 and ops is 2.
  EXPECT_EQ(rest.dump(),
            R"({"total":3,"allowed":2,"waitlisted":1,"offset":0,"allowlist":[1,2],"admins":[2]})");
}

// Each quota is set, then tested from demo's side with a request just over it and one that fits.
// The sandboxes add up through the test, so the order of the steps matters.
TEST_F(AdminUsers, QuotasSetByAnAdminAreWhatUsageReportsAndCreateAllows) {
  ASSERT_NO_FATAL_FAILURE(start());
  signInBoth();
  // A new key goes with each request, so a name that was refused can be tried again as a separate
  // request.
  auto createAsDemo = [&](const std::string& name, json body = json::object()) {
    body["name"] = name;
    return asDemo("POST", "/v1/machines", body.dump(), newKey());
  };
  auto patch = [&](const std::string& body) {
    auto a = asOps("PATCH", "/v1/admin/users/1", body);
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body;
  };

  json u = patch(R"({"maxMachines":2})");
  // The user's own value and the limit in force both become 2, while the default stays 5.
  EXPECT_EQ(u["maxMachines"], 2);
  EXPECT_EQ(u["limits"]["maxMachines"], 2);
  EXPECT_EQ(u["defaultLimits"]["maxMachines"], 5);
  EXPECT_EQ(asDemo("GET", "/v1/usage").body["limits"]["maxMachines"], 2);
  auto first = createAsDemo("a");
  EXPECT_EQ(first.status, 202);
  EXPECT_EQ(createAsDemo("b").status, 202);
  auto third = createAsDemo("c");
  EXPECT_EQ(third.status, 429);
  EXPECT_EQ(third.body["error"]["message"],
            "you can have 2 sandboxes in any state; delete one to make room");
  // 0 gives the default back.
  u = patch(R"({"maxMachines":0})");
  // The stored value goes back to null and the limit in force to 5, so 0 can't be used to forbid
  // sandboxes. The third create, refused a moment ago, now passes.
  EXPECT_TRUE(u["maxMachines"].is_null());
  EXPECT_EQ(u["limits"]["maxMachines"], 5);
  EXPECT_EQ(createAsDemo("c").status, 202);

  // Sizes: the largest granted one is what a new sandbox may ask for.
  EXPECT_EQ(createAsDemo("big", {{"vcpus", 8}, {"memMiB", 16384}}).status, 429);
  // Only CPU and memory are given; the answer fills in the disks from the matching grantable size.
  u = patch(R"({"machineSpecs":[{"vcpus":8,"memMiB":16384}]})");
  EXPECT_EQ(u["machineSpecs"],
            json::parse(R"([{"vcpus":8,"memMiB":16384,"persistentDiskGiB":20,"rootDiskGiB":10}])"));
  EXPECT_EQ(asDemo("GET", "/v1/usage").body["limits"]["machineSpec"]["vcpus"], 8);
  EXPECT_EQ(createAsDemo("big", {{"vcpus", 8}, {"memMiB", 16384}}).status, 202);

  // Disks: the storage quota holds each sandbox's disks together.
  patch(R"({"maxStoredGiB":40})");
  // The root disk of 30 and the default persistent disk of 20 make 50 GiB, over the quota of 40.
  // With a root disk of 20 the sum is exactly 40 and passes. The four earlier sandboxes aren't
  // added in. This create is the fifth, the last that maxMachines allows.
  EXPECT_EQ(createAsDemo("disks", {{"rootDiskGiB", 30}}).status, 429);
  EXPECT_EQ(createAsDemo("disks", {{"rootDiskGiB", 20}}).status, 202);

  // Snapshots.
  patch(R"({"maxSnapshots":1})");
  // The first sandbox must be fully created before a snapshot of it is asked for.
  waitDone(first.body["id"]);
  EXPECT_EQ(asDemo("POST", "/v1/machines/a/snapshots", R"({"name":"s1"})", newKey()).status, 201);
  auto over = asDemo("POST", "/v1/machines/a/snapshots", R"({"name":"s2"})", newKey());
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(over.body["error"]["code"], "quota_exceeded");
}

TEST_F(AdminUsers, AnUpdateThatIsNotRightIsRefusedWholeAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  signInBoth();
  json before = asOps("GET", "/v1/admin/users").body;
  struct Case {
    std::string path, body;
    int status;
    std::string message;
  };
  // Some rows pair a valid maxMachines with something wrong, so an update applied in part would
  // show in the final comparison. "-42" is a number with no user and gives 404, while "bob" is not
  // a number and gives 400. An empty message means that only the status is checked.
  const Case cases[] = {
      {"/v1/admin/users/1", R"({"maxMachines":3,"email":"x@y"})", 400,
       "invalid user update: unknown key \"email\""},
      {"/v1/admin/users/1", R"({"maxMachines":-1})", 400,
       "invalid user update: \"maxMachines\" must not be negative"},
      {"/v1/admin/users/1", R"({"maxSnapshots":"7"})", 400,
       "invalid user update: \"maxSnapshots\" must be a number"},
      {"/v1/admin/users/1", R"({"maxMachines":3,"pool":"moon"})", 400,
       "invalid user update: no host pool is named \"moon\""},
      {"/v1/admin/users/1", R"({"machineSpecs":[{"vcpus":64,"memMiB":8192}]})", 400,
       "invalid user update: 64 vCPUs with 8192 MiB is not a size that can be granted"},
      {"/v1/admin/users/bob", R"({"maxMachines":3})", 400, "user ID \"bob\" is not a number"},
      {"/v1/admin/users/-42", R"({"maxMachines":3})", 404, "no such user: -42"},
      {"/v1/admin/users/1", "[]", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto a = asOps("PATCH", c.path, c.body);
    EXPECT_EQ(a.status, c.status) << a.text;
    if (!c.message.empty()) {
      EXPECT_EQ(a.body["error"]["message"], c.message);
    }
  }
  EXPECT_EQ(asOps("GET", "/v1/admin/users").body, before);
}

TEST_F(AdminUsers, APoolSendsTheUsersNewSandboxesToItsHostsAndClearingItBringsThemBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  signInBoth();
  json u = asOps("PATCH", "/v1/admin/users/1", R"({"pool":"edge"})").body;
  EXPECT_EQ(u["pool"], "edge");
  // Created while the pool is set; the second sandbox comes after it is cleared.
  std::string onEdge =
      asDemo("POST", "/v1/machines", R"({"name":"e"})", newKey()).body["machineId"];
  // An empty string clears the pool, and the key then disappears from the user instead of turning
  // null.
  u = asOps("PATCH", "/v1/admin/users/1", R"({"pool":""})").body;
  EXPECT_FALSE(u.contains("pool"));
  std::string onDefault =
      asDemo("POST", "/v1/machines", R"({"name":"d"})", newKey()).body["machineId"];
  // Read after the pool was cleared: the first sandbox stays on h3, so the user's pool decides
  // where new sandboxes go and doesn't move existing ones.
  EXPECT_EQ(adminMachine(onEdge)["host"], "h3");
  EXPECT_EQ(adminMachine(onEdge)["pool"], "edge");
  EXPECT_EQ(adminMachine(onDefault)["host"], "h1");
  EXPECT_FALSE(adminMachine(onDefault).contains("pool"));
  // "default" names the default pool too.
  EXPECT_EQ(asOps("PATCH", "/v1/admin/users/1", R"({"pool":"default"})").status, 200);
}

// Sets up one sandbox for each way that disabling can treat it: running, paused, stopped, and busy
// with an operation.
TEST_F(AdminUsers, DisablingPausesRunningSandboxesDeletesPausedOnesAndShutsTheUserOut) {
  ASSERT_NO_FATAL_FAILURE(start());
  signInBoth();
  devMachine({{"name", "run"}});
  devMachine({{"name", "paused"}, {"state", "suspended"}});
  devMachine({{"name", "off"}, {"state", "stopped"}});
  std::string busy = devMachine({{"name", "busy"}, {"state", "stopped"}})["id"];
  ASSERT_EQ(asDemo("POST", "/v1/machines/busy/start", "{}", newKey()).status, 202);
  // Holds the start under way, so that the sandbox is still busy when the user is disabled.
  // Without this the start could finish first and the pending count would be 0.
  devPost("/_dev/operations/stuck", {{"id", getMachine(busy)["operationId"]}});

  auto a = asOps("POST", "/v1/admin/users/1/disable", "{}");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["login"], "demo");
  EXPECT_FALSE(a.body["disabledAt"].is_null());
  EXPECT_EQ(a.body["allowed"], false);
  json counts = {{"suspended", a.body["machinesSuspended"]},
                 {"stopped", a.body["machinesStopped"]},
                 {"deleted", a.body["machinesDeleted"]},
                 {"pending", a.body["machinesPending"]},
                 {"connections", a.body["connectionsClosed"]}};
  // "run" is suspended, "paused" is deleted and "busy" is pending. "off" is stopped already and
  // adds to none of the counts.
  EXPECT_EQ(counts, json::parse(R"({"suspended":1,"stopped":0,"deleted":1,"pending":1,)"
                                R"("connections":0})"));
  auto refused = asDemo("GET", "/v1/me");
  EXPECT_EQ(refused.status, 401) << "the sign-in is ended: " << refused.text;
  // Signing in still works for a disabled user, but the new token gets 403 with the reason, where
  // the old one got 401.
  std::string again = signIn("demo");
  httplib::Headers bearer = {{"Authorization", "Bearer " + again}};
  auto me = client().Get("/v1/me", bearer);
  EXPECT_EQ(me->status, 403);
  EXPECT_EQ(json::parse(me->body)["error"]["message"], "the account demo is disabled");

  json ops = asOps("GET", "/v1/admin/operations?state=active").body["operations"];
  std::map<std::string, std::string> kinds;
  for (const auto& op : ops) kinds[op["machineName"]] = op["operation"]["type"];
  // The busy sandbox keeps its own start; disabling doesn't replace an operation that is under
  // way.
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{
                       {"run", "suspend"}, {"paused", "delete"}, {"busy", "start"}}));
  // The list puts the most recently updated first, so this is one that the disabling began, not
  // demo's start.
  EXPECT_EQ(ops[0]["operation"]["trigger"], "admin");

  a = asOps("POST", "/v1/admin/users/1/enable", "{}");
  EXPECT_TRUE(a.body["disabledAt"].is_null());
  EXPECT_EQ(a.body["machinesSuspended"], 0);
  // The token issued while the account was disabled works once it is enabled; no further sign-in
  // is needed.
  EXPECT_EQ(client().Get("/v1/me", bearer)->status, 200);

  // User 2 is ops, who makes the request: an admin can't disable their own account.
  EXPECT_EQ(asOps("POST", "/v1/admin/users/2/disable", "{}").status, 409);
}

// Checks the counts in the answer, then that the sandbox and the user are gone from the operators'
// view.
TEST_F(AdminUsers, DeletingAUserTakesTheirSandboxesAndSnapshots) {
  ASSERT_NO_FATAL_FAILURE(start());
  signInBoth();
  std::string id = devMachine({{"name", "web"}})["id"];
  devPost("/_dev/snapshots", {{"name", "s"}});
  auto a = asOps("DELETE", "/v1/admin/users/1");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["login"], "demo");
  EXPECT_EQ(a.body["machines"], 1);
  EXPECT_EQ(a.body["busyMachines"], 0);
  EXPECT_EQ(a.body["snapshots"], 1);
  EXPECT_EQ(asOps("GET", "/v1/admin/machines/" + id).status, 404);
  // Only ops is left. Deleting demo again gives 404, and ops deleting their own account is refused
  // with 409.
  EXPECT_EQ(asOps("GET", "/v1/admin/users").body["total"], 1);
  EXPECT_EQ(asOps("DELETE", "/v1/admin/users/1").status, 404);
  EXPECT_EQ(asOps("DELETE", "/v1/admin/users/2").status, 409);
}

}  // namespace
}  // namespace sv::e2e
