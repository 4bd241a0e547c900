/*
 * Checks the admin user records and the calls that list, change, disable, enable and delete users.
 * The record tests work on literal JSON alone: they decode it, look at single fields and write it
 * back. The call tests reuse the same literals as scripted answers, first comparing the requests
 * sent, then the values handed back, and last a refusal. The literals hold one user with its keys
 * filled in and one with nulls and missing keys, so both forms pass through the same code.
 */
#include <gtest/gtest.h>

#include <string>

#include "pkg/skelvaneapi/client.h"
#include "tests/api/call_cases.h"
#include "tests/api/wire_text.h"

namespace skelvaneapi {
namespace {

using skelvane::testing::expectRoundTrip;
using skelvane::testing::ScriptedCalls;
using skelvane::testing::wireText;

// Every key present, nullable ones with values.
const std::string kUserKeys =
    R"("id":7,"login":"ada","name":"Ada L","createdAt":"2026-01-02T03:04:05Z",)"
    R"("lastLoginAt":"2026-06-01T10:00:00.5+02:00","machines":3,"snapshots":2,)"
    R"("storedBytes":1610612736,"allowlisted":true,"admin":true,)"
    R"("accessGrantedAt":"2026-01-03T00:00:00Z","disabledAt":"2026-06-02T00:00:00Z",)"
    R"("activatedAt":"2026-01-03T00:00:01Z","allowed":true,"maxMachines":10,"maxSnapshots":40,)"
    R"("maxStoredGiB":100,"limits":{"maxMachines":10,"maxSnapshots":40,"maxStoredGiB":100},)"
    R"("defaultLimits":{"maxMachines":5,"maxSnapshots":20,"maxStoredGiB":50},)"
    R"("machineSpecs":[{"vcpus":4,"memMiB":8192,"persistentDiskGiB":20}],)"
    R"("grantableSpecs":[{"vcpus":8,"memMiB":16384,"persistentDiskGiB":40,"rootDiskGiB":20}],)"
    R"("pool":"gpu","email":"ada@example.com")";
// The keys are held without braces so that the disable counters can be joined to them in one
// object; a plain user gets its braces here.
const std::string kUser = "{" + kUserKeys + "}";

// Every key that may be left out is, and every nullable one is null.
const std::string kBareUser =
    R"({"id":-42,"login":"bob","createdAt":"2026-01-02T03:04:05Z",)"
    R"("lastLoginAt":"0001-01-01T00:00:00Z","machines":0,"snapshots":0,"storedBytes":null,)"
    R"("allowlisted":false,"admin":false,"accessGrantedAt":null,"disabledAt":null,)"
    R"("activatedAt":null,"allowed":false,"maxMachines":null,"maxSnapshots":null,)"
    R"("maxStoredGiB":null,"limits":{"maxMachines":5,"maxSnapshots":20,"maxStoredGiB":50},)"
    R"("defaultLimits":{"maxMachines":5,"maxSnapshots":20,"maxStoredGiB":50},)"
    R"("machineSpecs":[],"grantableSpecs":[]})";

// This has no braces and no leading comma, so the tests that use it add both. The five numbers
// differ, so a counter read from a neighbour's key shows up in the checks on decoded values.
const std::string kDisableCounters =
    R"("machinesSuspended":2,"machinesStopped":1,"machinesDeleted":3,"machinesPending":4,)"
    R"("connectionsClosed":5)";

TEST(AdminUserRecords, RoundTrip) {
  expectRoundTrip<AdminUser>(kUser);
  expectRoundTrip<AdminUser>(kBareUser);
  expectRoundTrip<AdminUserList>(
      R"({"users":[)" + kUser + "," + kBareUser +
      R"(],"total":2,"allowed":1,"waitlisted":1,"limit":50,"offset":0,"allowlist":[7],)"
      R"("admins":[7,-42]})");
  // Unlike the list above, this one has no limit key, and writing it back must not add one. The
  // zero counts and the empty lists, in contrast, have to be written.
  expectRoundTrip<AdminUserList>(
      R"({"users":[],"total":0,"allowed":0,"waitlisted":0,"offset":10,"allowlist":[],)"
      R"("admins":[]})");
  // The counters stand beside the user's own keys, not in an object of their own.
  expectRoundTrip<AdminUserDisableResult>("{" + kUserKeys + "," + kDisableCounters + "}");
  // The time has a negative offset, which must come back as -05:00 and not as the same instant in
  // UTC.
  expectRoundTrip<DeletedUser>(
      R"({"id":9,"login":"eve","deletedAt":"2026-06-09T10:13:20-05:00","machines":3,)"
      R"("busyMachines":1,"snapshots":4})");
}

TEST(AdminUserRecords, DecodedValues) {
  AdminUserDisableResult r;
  ASSERT_FALSE(sv::json::decodeText("{" + kUserKeys + "," + kDisableCounters + "}", r));
  // The user's fields are reached on the result itself, just as the counters are, matching the
  // flat JSON object.
  EXPECT_EQ(r.ID, 7);
  EXPECT_EQ(r.Login, "ada");
  EXPECT_EQ(r.Limits.MaxSnapshots, 40);
  EXPECT_EQ(r.MachinesSuspended, 2);
  EXPECT_EQ(r.ConnectionsClosed, 5);

  AdminUser bare;
  ASSERT_FALSE(sv::json::decodeText(kBareUser, bare));
  EXPECT_EQ(bare.ID, -42);
  // Null has to leave these fields unset. A zero would mean something else, for example a limit of
  // no machines.
  EXPECT_FALSE(bare.StoredBytes);
  EXPECT_FALSE(bare.MaxMachines);
  EXPECT_FALSE(bare.DisabledAt);
  EXPECT_FALSE(bare.Email);
  // A null e-mail is left out when written again, like an absent one.
  AdminUser nullEmail;
  ASSERT_FALSE(sv::json::decodeText(R"({"id":1,"email":null})", nullEmail));
  EXPECT_FALSE(nullEmail.Email);
  EXPECT_EQ(wireText(nullEmail).find("email"), std::string::npos);
}

// Only what the caller sets is sent, a set zero and a set empty pool included.
TEST(AdminUserRecords, UpdateSendsWhatIsSet) {
  // The request's fields tell unset from zero or empty: an untouched request gives {}, while an
  // empty pool or a limit of 0 is still written.
  EXPECT_EQ(wireText(UpdateUserRequest{}), "{}");
  EXPECT_EQ(wireText(UpdateUserRequest{.Pool = ""}), R"({"pool":""})");
  EXPECT_EQ(wireText(UpdateUserRequest{.MaxMachines = 0}), R"({"maxMachines":0})");
  // Inside a machine spec the rule is different: with only VCPUs set, memMiB and persistentDiskGiB
  // are written as 0, and only rootDiskGiB is left out.
  EXPECT_EQ(wireText(UpdateUserRequest{.MaxMachines = 3,
                                       .MaxSnapshots = 4,
                                       .MaxStoredGiB = 5,
                                       .Pool = "gpu",
                                       .MachineSpecs = std::vector<MachineSpec>{{.VCPUs = 8}}}),
            R"({"maxMachines":3,"maxSnapshots":4,"maxStoredGiB":5,"pool":"gpu",)"
            R"("machineSpecs":[{"vcpus":8,"memMiB":0,"persistentDiskGiB":0}]})");
}

struct AdminUserCalls : ScriptedCalls {};

// A user ID goes in the path in decimal, a negative one with its sign; disabling and enabling
// send an empty object.
TEST_F(AdminUserCalls, Requests) {
  const std::string disabled = "{" + kUserKeys + "," + kDisableCounters + "}";
  // The answers are scripted before the first call runs, and two rows share the method and target
  // of the disable call. They also share one answer, so it does not matter which row's answer a
  // call gets. Short answers must decode without an error as well: enabling gets a user without
  // counters, and deleting gets an object with only an ID and a login.
  expectRequests({
      {[&] { return api.SetUserDisabledResult(ctx, 7, true).error(); }, "POST",
       "/v1/admin/users/7/disable", "{}", disabled},
      {[&] { return api.SetUserDisabledResult(ctx, -42, false).error(); }, "POST",
       "/v1/admin/users/-42/enable", "{}", kBareUser},
      {[&] { return api.SetUserDisabled(ctx, 7, true).error(); }, "POST",
       "/v1/admin/users/7/disable", "{}", disabled},
      {[&] { return api.DeleteUser(ctx, 9).error(); }, "DELETE", "/v1/admin/users/9", "",
       R"({"id":9,"login":"eve"})"},
      {[&] { return api.UpdateUser(ctx, -42, {.Pool = ""}).error(); }, "PATCH",
       "/v1/admin/users/-42", R"({"pool":""})", kBareUser},
      {[&] { return api.UpdateUser(ctx, 7, {.MaxMachines = 0}).error(); }, "PATCH",
       "/v1/admin/users/7", R"({"maxMachines":0})", kUser},
      {[&] { return api.ListUsers(ctx).error(); }, "GET", "/v1/admin/users", "", R"({"users":[]})"},
  });
}

TEST_F(AdminUserCalls, Answers) {
  srv.answer("POST /v1/admin/users/7/disable", 200, "{" + kUserKeys + "," + kDisableCounters + "}");
  // The service answers with the user and the counters, but this call hands back the user only, so
  // the counters must be gone from the rewritten text.
  auto user = api.SetUserDisabled(ctx, 7, true);
  ASSERT_TRUE(user) << user.error().message();
  // The user part alone, written back exactly as the service sent it.
  EXPECT_EQ(wireText(*user), kUser);

  srv.answer("DELETE /v1/admin/users/9", 200,
             R"({"id":9,"login":"eve","deletedAt":"2026-06-09T10:13:20Z","machines":3,)"
             R"("busyMachines":1,"snapshots":4})");
  auto deleted = api.DeleteUser(ctx, 9);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(deleted->BusyMachines, 1);
  EXPECT_EQ(deleted->Snapshots, 4);

  srv.answer("GET /v1/admin/users", 200,
             R"({"users":[)" + kBareUser +
                 R"(],"total":1,"allowed":0,"waitlisted":1,)"
                 R"("offset":0,"allowlist":null,"admins":[3]})");
  // The answer has a null allowlist and no limit key; null is read as an empty list instead of
  // failing the decoding.
  auto list = api.ListUsers(ctx);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->Users.size(), 1u);
  EXPECT_EQ(list->Users[0].Login, "bob");
  EXPECT_EQ(list->Waitlisted, 1);
  EXPECT_TRUE(list->Allowlist.empty());
  EXPECT_EQ(list->Admins, (std::vector<int64_t>{3}));
}

// A caller who is not an admin gets the service's refusal like any other error.
TEST_F(AdminUserCalls, RefusalIsAnAPIError) {
  // The code and the message come from the error object in the body, and the error's text joins
  // them with a colon.
  srv.answer("GET /v1/admin/users", 403,
             R"({"error":{"code":"permission_denied","message":"admins only"}})");
  auto list = api.ListUsers(ctx);
  ASSERT_FALSE(list);
  EXPECT_EQ(ErrorCode(list.error()), "permission_denied");
  EXPECT_EQ(list.error().message(), "permission_denied: admins only");
}

}  // namespace
}  // namespace skelvaneapi
