/*
 * Checks how operators name and change users: first the helpers that parse numeric IDs, move
 * negative ones past the flag parser and word a user's quota and access, then the `admin users`
 * commands as a whole. The command tests give a fake service its answers, run a command line and
 * compare the output and the requests. Negative IDs run through the tests, because the command
 * line has to tell -42 from a flag. The `user` builder and the shared three-user list supply the
 * JSON for the lookups and changes.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/skelvane/admin/admin.h"
#include "cmd/skelvane/admin/admin_help.h"
#include "tests/cmd/service_json.h"
#include "tests/cmd/service_test.h"

namespace skelvane {
namespace {

using skelvaneapi::AdminUser;
using testing::ServiceTest;

// The whole text must be a decimal number with at most one sign. Spaces, other bases, digit
// separators and exponents are refused rather than partly read.
TEST(ParseUserID, StrictSignedDecimal) {
  struct Case {
    const char* text;
    // nullopt means refused, which has to differ from 0, a valid result for "0" and "-0".
    std::optional<int64_t> want;
  };
  // Both ends of the 64-bit range are accepted, and the numbers one step beyond give nullopt
  // instead of wrapping or being clamped.
  const Case cases[] = {
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"bob", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseUserID(c.text), c.want) << c.text;
}

// The flag parser would take -42 for a flag; it is moved out of its way unless it is a flag's
// value or the user already ended the flags.
TEST(NegativeIDs, MovedOutOfTheFlagParsersWay) {
  testing::TestApp t;
  // Only --machines and --clear are defined here, yet the cases below treat --server as a flag
  // that takes a value, so newFlagSet has to bring it along. The scan needs the set to know which
  // flags take the next argument.
  sv::FlagSet& fs = t.a.newFlagSet("admin users set-quota");
  int64_t machines = -1;
  bool clear = false;
  fs.intVar(&machines, "machines", -1, "");
  fs.boolVar(&clear, "clear", false, "");
  using Args = std::vector<std::string>;
  // `last` is what negativeIDLast returns, with the number moved behind "--" at the end; `inPlace`
  // is what negativeIDInPlace returns, with "--" put in front of the number where it stands.
  struct Case {
    Args in, last, inPlace;
  };
  // The second case shows the difference. For `-42 --machines 3`, the first form gives `--machines
  // 3 -- -42`, so the flag is still parsed; the other gives `-- -42 --machines 3`, where all that
  // follows "--" is positional.
  const Case cases[] = {
      {{"-42"}, {"--", "-42"}, {"--", "-42"}},
      {{"-42", "--machines", "3"},
       {"--machines", "3", "--", "-42"},
       {"--", "-42", "--machines", "3"}},
      {{"--clear", "-42"}, {"--clear", "--", "-42"}, {"--clear", "--", "-42"}},
      {{"-42", "gpu"}, {"gpu", "--", "-42"}, {"--", "-42", "gpu"}},
      // A flag's value stays, a negative one included; the next negative number moves.
      {{"--machines", "-1", "-42"},
       {"--machines", "-1", "--", "-42"},
       {"--machines", "-1", "--", "-42"}},
      {{"-machines", "-5"}, {"-machines", "-5"}, {"-machines", "-5"}},
      {{"--machines=-5", "-42"}, {"--machines=-5", "--", "-42"}, {"--machines=-5", "--", "-42"}},
      {{"--server", "-3", "-4"}, {"--server", "-3", "--", "-4"}, {"--server", "-3", "--", "-4"}},
      // Only the first moves.
      {{"-1", "-2"}, {"-2", "--", "-1"}, {"--", "-1", "-2"}},
      // After the user's own "--", nothing moves.
      {{"--", "-42"}, {"--", "-42"}, {"--", "-42"}},
      {{"--clear", "--", "-42"}, {"--clear", "--", "-42"}, {"--clear", "--", "-42"}},
      // A "--" that is a flag's value does not end the scan.
      {{"--server", "--", "-42"}, {"--server", "--", "--", "-42"}, {"--server", "--", "--", "-42"}},
      // Flags end at a positional argument, so after one nothing needs moving in place.
      {{"bob", "-42"}, {"bob", "--", "-42"}, {"bob", "-42"}},
      {{"-", "-42"}, {"-", "--", "-42"}, {"-", "-42"}},
      // Not negative numbers.
      {{"-0"}, {"-0"}, {"-0"}},
      {{"-x"}, {"-x"}, {"-x"}},
      {{"-9223372036854775809"}, {"-9223372036854775809"}, {"-9223372036854775809"}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    std::string in;
    // Joins the arguments for the failure trace, since the cases have no names.
    for (const auto& s : c.in) in += s + " ";
    SCOPED_TRACE(in);
    EXPECT_EQ(negativeIDLast(fs, c.in), c.last);
    EXPECT_EQ(negativeIDInPlace(fs, c.in), c.inPlace);
  }
}

TEST(UserTexts, QuotaAndAccess) {
  struct Case {
    AdminUser user;
    std::string quota, access;
  };
  // Any set time marks a user as disabled; the value itself is not printed.
  const sv::Time t = sv::Time::unix(1, 0);
  // An unset MaxMachines reads as "server defaults" and a set 0 as "0 machines", so the field has
  // to keep the two apart. For access, disabled outranks admin, and admin outranks allowed: the
  // last user is an admin without Allowed.
  const Case cases[] = {
      {{}, "server defaults", "none"},
      {{.Allowed = true, .MaxMachines = 0}, "0 machines", "enabled"},
      {{.Admin = true, .Allowed = true, .MaxMachines = 10, .Pool = "gpu"},
       "10 machines, pool gpu",
       "admin"},
      {{.Admin = true, .DisabledAt = t, .Allowed = true, .Pool = "gpu"},
       "server defaults, pool gpu",
       "disabled"},
      {{.Admin = true}, "server defaults", "admin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(userQuota(c.user), c.quota);
    EXPECT_EQ(userAccess(c.user), c.access);
  }
}

// The user is allowed unless the test says otherwise through other fields. `extra` goes in before
// the closing brace and needs its own leading comma.
std::string user(int64_t id, const std::string& login, const std::string& extra = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"login":")" + login +
         R"(","lastLoginAt":"2026-06-09T01:02:00Z","allowed":true)" + extra + "}";
}

// Users 7 and 8 have logins that differ only in case, with another user between them, so a lookup
// that ignores case has a distinct first and last match.
const std::string kAdaAndADA =
    R"({"users":[)" + user(7, "ada") + "," + user(9, "bob") + "," + user(8, "ADA") + "]}";

struct UsersTest : ServiceTest {};

TEST_F(UsersTest, List) {
  // The second user is allowed but has a disabledAt, and shows as disabled. Missing counts print
  // as 0, while a null storedBytes prints a dash, so "unknown" is not mistaken for "nothing
  // stored".
  srv.answer("GET /v1/admin/users", 200,
             R"({"users":[)" +
                 user(7, "ada",
                      R"(,"machines":3,"snapshots":2,"storedBytes":1572864,"admin":true,)"
                      R"("maxMachines":10,"pool":"gpu")") +
                 "," +
                 user(-42, "bob", R"(,"storedBytes":null,"disabledAt":"2026-01-01T00:00:00Z")") +
                 R"(],"total":2,"allowlist":[7],"admins":[7]})");
  EXPECT_EQ(t.run({"admin", "users", "ls"}), 0) << t.err.str();
  EXPECT_EQ(
      t.out.str(),
      "ID   LOGIN  ACCESS    MACHINES  SNAPSHOTS  STORED   QUOTA                  LAST LOGIN\n"
      "7    ada    admin     3         2          1.5 MiB  10 machines, pool gpu  "
      "2026-06-09 10:02\n"
      "-42  bob    disabled  0         0          -        server defaults        "
      "2026-06-09 10:02\n");
}

TEST_F(UsersTest, DisableAndEnable) {
  // The answer carries the user's fields and the counters side by side in one object. The five
  // counters all differ, so a swapped pair would show in the output.
  srv.answer("POST /v1/admin/users/-42/disable", 200,
             user(-42, "bob",
                  R"(,"machinesSuspended":2,"machinesStopped":1,"machinesDeleted":3,)"
                  R"("machinesPending":4,"connectionsClosed":5)"));
  EXPECT_EQ(t.run({"admin", "users", "disable", "-42"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "Disabled bob (-42); their sessions were revoked.\n"
            "  machines suspended: 2, stopped: 1, deleted: 3, pending: 4; connections closed: 5\n");
  EXPECT_EQ(srv.seen().back().body, "{}");

  // Enabling prints one line; the answer has no counters and none are reported as zero.
  srv.answer("POST /v1/admin/users/7/enable", 200, user(7, "ada"));
  auto r = runFresh({"admin", "user", "enable", "7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Enabled ada (7).\n");
}

// A number is the ID and nothing is listed; a login is looked up ignoring case, set-quota
// taking the last match and set-pool the first.
TEST_F(UsersTest, SetQuotaAndPool) {
  struct Case {
    std::vector<std::string> args;
    // True when the user is given by login, so that a request for the user list must come before
    // the change.
    bool lists;
    std::string target, body, answer, out;
  };
  // "Ada" matches users 7 and 8: set-quota changes 8, while set-pool with "ADA" changes 7. The
  // printed quota follows the service's answer, so an answer without maxMachines reads as "server
  // defaults". Clearing a pool sends an empty string.
  const Case cases[] = {
      {{"set-quota", "Ada", "--machines", "3"},
       true,
       "PATCH /v1/admin/users/8",
       R"({"maxMachines":3})",
       user(8, "ADA", R"(,"maxMachines":3)"),
       "Quota of ADA (8): 3 machines\n"},
      {{"set-quota", "-42", "--clear"},
       false,
       "PATCH /v1/admin/users/-42",
       R"({"maxMachines":0})",
       user(-42, "bob", R"(,"pool":"gpu")"),
       "Quota of bob (-42): server defaults, pool gpu\n"},
      {{"set-quota", "--machines", "0", "7"},
       false,
       "PATCH /v1/admin/users/7",
       R"({"maxMachines":0})",
       user(7, "ada", R"(,"maxMachines":0)"),
       "Quota of ada (7): 0 machines\n"},
      {{"set-pool", "ADA", "gpu"},
       true,
       "PATCH /v1/admin/users/7",
       R"({"pool":"gpu"})",
       user(7, "ada", R"(,"pool":"gpu")"),
       "New machines of ada (7) go to pool gpu; existing ones stay where they are.\n"},
      {{"set-pool", "--clear", "-42"},
       false,
       "PATCH /v1/admin/users/-42",
       R"({"pool":""})",
       user(-42, "bob"),
       "bob (-42) has no pool assignment: new machines follow placement.createPools.\n"},
      // The ID stays first, before the pool.
      {{"set-pool", "-42", "gpu"},
       false,
       "PATCH /v1/admin/users/-42",
       R"({"pool":"gpu"})",
       user(-42, "bob", R"(,"pool":"gpu")"),
       "New machines of bob (-42) go to pool gpu; existing ones stay where they are.\n"},
      // Flags end at the user: --clear is the pool's name.
      {{"set-pool", "7", "--clear"},
       false,
       "PATCH /v1/admin/users/7",
       R"({"pool":"--clear"})",
       user(7, "ada", R"(,"pool":"--clear")"),
       "New machines of ada (7) go to pool --clear; existing ones stay where they are.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // The service's record grows over all the cases, so the requests of one case are counted from
    // here: two with a list, one without.
    const size_t before = srv.seen().size();
    if (c.lists) srv.answer("GET /v1/admin/users", 200, kAdaAndADA);
    srv.answer(c.target, 200, c.answer);
    std::vector<std::string> args{"admin", "users"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runFresh(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto seen = srv.seen();
    // Fatal on a mismatch, because the checks below read the last request.
    ASSERT_EQ(seen.size(), before + (c.lists ? 2 : 1));
    EXPECT_EQ(seen.back().method + " " + seen.back().target, c.target);
    EXPECT_EQ(seen.back().body, c.body);
  }
}

TEST_F(UsersTest, NoUserWithThatLogin) {
  // The three known logins do not include "eve", and the run ends at the lookup with status 1 and
  // a hint at the command that lists the users.
  srv.answer("GET /v1/admin/users", 200, kAdaAndADA);
  auto r = runFresh({"admin", "users", "set-pool", "eve", "gpu"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "skelvane: no user with login \"eve\" (skelvane admin users ls)\n");
}

// set-pool's flag errors were shown by the parser already; they end it as plain failures.
TEST_F(UsersTest, SetPoolFlagErrorIsAPlainFailure) {
  auto r = runFresh({"admin", "users", "set-pool", "--bogus", "bob", "gpu"});
  // Status 1, not the 2 of a usage error. The parser's message appears twice, first with its own
  // flag list and again as the closing line, and the general admin usage must not follow.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("flag provided but not defined: -bogus\n"
                        "Usage of admin users set-pool:\n"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("skelvane: flag provided but not defined: -bogus\n")) << r.err;
  EXPECT_EQ(r.err.find("usage: skelvane admin"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace skelvane
