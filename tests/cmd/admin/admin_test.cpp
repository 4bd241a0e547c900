/*
 * Checks the parts of the admin command shared by its subcommands: help, usage errors, the
 * service's refusals and the yes/no confirmation. The command tests run whole command lines
 * through the ServiceTest fixture and compare exit status, standard output and standard error, so
 * they pin exact text as well as behaviour. Status 2 stands for wrong use and 1 for an error
 * answered by the service. The Confirm tests skip the command line and call confirm on a TestApp
 * whose prompt or input they replace first.
 */
#include "cmd/skelvane/admin/admin.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/skelvane/admin/admin_help.h"
#include "tests/cmd/service_test.h"

namespace skelvane {
namespace {

using testing::ServiceTest;

struct AdminTest : ServiceTest {};

TEST_F(AdminTest, HelpGoesToStandardOutput) {
  // All three spellings must give the same result, with status 0 and nothing on standard error,
  // unlike the usage errors, which print the same help there.
  for (const char* word : {"help", "--help", "-h"}) {
    SCOPED_TRACE(word);
    auto r = runFresh({"admin", word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, adminHelp());
    EXPECT_EQ(r.err, "");
  }
}

// Every wrong use is exit status 2 with its message and then the admin help, before any
// request.
TEST_F(AdminTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Three groups answer several different mistakes with one whole usage line, so their text is
  // kept once here and shared by the cases.
  const std::string users =
      "admin users: usage: skelvane admin users ls | disable|enable <user-id> | set-quota "
      "<login|user-id> [--machines N] [--clear]";
  const std::string setPool =
      "admin users set-pool: usage: skelvane admin users set-pool <login|user-id> <pool> | "
      "--clear <login|user-id>";
  const std::string snapshots =
      "admin snapshots: usage: skelvane admin snapshots move <snapshot-id> --pool P | copy "
      "<snapshot-id> --pool P [--name N]";
  // Messages name the canonical command even when an alias was typed: "machines delete" is
  // reported as "machines rm", and "conns" as "connections". Subcommands are matched by case, so
  // "Hosts" is unknown. An empty --pool= counts as no pool, and --machines -1 as no quota, while
  // --machines 0 is a real value and so clashes with --clear.
  const Case cases[] = {
      {{},
       "admin: missing subcommand (hosts, machines, snapshots, ops, connections, storage, users)"},
      {{"nodes"}, "admin: unknown subcommand \"nodes\""},
      {{"Hosts"}, "admin: unknown subcommand \"Hosts\""},
      {{"hosts"}, "admin hosts: missing subcommand (ls, enable, disable, drain)"},
      {{"hosts", "rm"}, "admin hosts: unknown subcommand \"rm\""},
      {{"hosts", "ls", "x"}, "admin hosts ls takes no arguments (got x)"},
      {{"hosts", "enable"}, "admin hosts enable: missing host name"},
      {{"hosts", "disable", "a", "b"}, "admin hosts disable: unexpected arguments: b"},
      {{"hosts", "drain"}, "admin hosts drain: missing host name"},
      {{"hosts", "drain", "h1", "--poll", "0s"}, "admin hosts drain: --poll must be positive"},
      {{"hosts", "drain", "h1", "--poll=-1s"}, "admin hosts drain: --poll must be positive"},
      {{"machines", "bogus"}, "admin machines takes no arguments (got bogus)"},
      {{"machines", "ls", "a", "b"}, "admin machines takes no arguments (got a b)"},
      {{"machines", "stop"}, "admin machines stop: missing machine ID"},
      {{"machines", "suspend", "a", "b"}, "admin machines suspend: unexpected arguments: b"},
      {{"machines", "rm"}, "admin machines rm: missing machine ID (or --owner)"},
      {{"machines", "delete", "m_a", "--owner", "ada"},
       "admin machines rm: give machine IDs or --owner, not both"},
      {{"machines", "move", "web"}, "admin machines move: --pool is required"},
      {{"machines", "move"}, "admin machines move: missing machine ID"},
      {{"snapshots"}, snapshots},
      {{"snapshots", "rm", "sn_1"}, snapshots},
      {{"snapshots", "copy", "sn_1", "--pool="}, "admin snapshots copy: --pool is required"},
      {{"snapshots", "move"}, "admin snapshots move: missing snapshot ID"},
      {{"ops", "x"}, "admin ops takes no arguments (got x)"},
      {{"connections"}, "admin connections: missing subcommand (ls, close)"},
      {{"conns", "kill"}, "admin connections: unknown subcommand \"kill\""},
      {{"connections", "close"}, "admin connections close: missing connection ID"},
      {{"connections", "ls", "x"}, "admin connections ls takes no arguments (got x)"},
      {{"storage", "x"}, "admin storage takes no arguments (got x)"},
      {{"users"}, users},
      {{"users", "delete", "7"}, users},
      {{"users", "disable"}, "admin users disable: missing user ID"},
      {{"users", "enable", "bob"}, "admin users: \"bob\" is not a numeric user ID"},
      {{"users", "disable", "0x10"}, "admin users: \"0x10\" is not a numeric user ID"},
      // The negative ID moved behind "--" now comes after the other argument.
      {{"users", "disable", "-42", "8"}, "admin users disable: unexpected arguments: -42"},
      {{"users", "set-quota", "bob"}, "admin users set-quota: give --machines or --clear"},
      {{"users", "set-quota", "bob", "--machines", "-1"},
       "admin users set-quota: give --machines or --clear"},
      {{"users", "set-quota", "bob", "--clear", "--machines", "0"},
       "admin users set-quota: --clear cannot be combined with --machines"},
      {{"users", "set-quota", "--machines", "1"},
       "admin users set-quota: missing login or user ID"},
      {{"users", "set-pool", "bob"}, setPool},
      {{"users", "set-pool", "--clear", "bob", "gpu"}, setPool},
      {{"users", "set-pool", "bob", "gpu", "x"}, setPool},
      {{"users", "set-pool"}, setPool},
  };
  for (const auto& c : cases) {
    // Each case leaves out the leading "admin"; the empty first case is therefore the bare
    // command.
    std::vector<std::string> args{"admin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The joined line serves just the failure trace, to tell which case broke.
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    auto r = runFresh(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The comparison is exact: one message line with the program's prefix, then the help. A second
    // message or a missing newline fails it.
    EXPECT_EQ(r.err, "skelvane: " + c.message + "\n" + adminHelp());
  }
  // One check after the loop covers all the cases, since they share the fixture's server; a single
  // request from any of them would show here.
  EXPECT_TRUE(srv.seen().empty());
}

// A flag error shows the parser's line and listing, then the admin help.
TEST_F(AdminTest, FlagErrorsEndWithTheAdminHelp) {
  // "soon" does not parse as a duration, so the flag parser fails before the command's own check
  // that --poll is positive, and the message has the parser's form without the "skelvane: "
  // prefix.
  auto r = runFresh({"admin", "hosts", "drain", "h1", "--poll", "soon"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with(
      "invalid value \"soon\" for flag -poll: parse error\nUsage of admin hosts drain:\n"))
      << r.err;
  // Only the start and the end are compared, which leaves the flag listing between them free to
  // change.
  EXPECT_TRUE(r.err.ends_with("\n" + adminHelp())) << r.err;
}

// The service refuses anyone who is not an admin; that is its ordinary error.
TEST_F(AdminTest, ARefusalIsTheServicesError) {
  srv.answer("GET /v1/admin/users", 403,
             R"({"error":{"code":"permission_denied","message":"admins only"}})");
  // The status is 1 and not 2, and the exact match on standard error shows that no help follows,
  // because the command itself was well formed.
  EXPECT_EQ(t.run({"admin", "users", "ls"}), 1);
  EXPECT_EQ(t.err.str(), "skelvane: error permission_denied: admins only\n");
}

// confirm: yes is y or yes in any case, with white space around it; anything else is no.
TEST(Confirm, AnswersThroughThePrompt) {
  struct Case {
    const char* answer;
    bool yes;
  };
  // White space is trimmed at the ends only: " Yes \t" is yes, but "ye s" is no. The whole word
  // must match, so "yep" is no, and so is an empty answer, which makes no the default.
  const Case cases[] = {{"y", true},     {"yes", true},  {" Yes \t", true}, {"YES", true},
                        {"Y\n", true},   {"", false},    {"n", false},      {"no", false},
                        {"ye s", false}, {"yep", false}, {"1", false}};
  sv::Context ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    testing::TestApp t;
    std::string asked;
    t.a.prompt = [&](const std::string& q) -> sv::Result<std::string> {
      asked = q;
      return std::string(c.answer);
    };
    auto got = confirm(t.a, ctx, "Go? [y/N] ");
    // This has to stop the test on an error, because the next check reads the value.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.yes);
    EXPECT_EQ(asked, "Go? [y/N] ");
    EXPECT_EQ(t.err.str(), "");
  }
}

TEST(Confirm, ThePromptsErrorIsReturned) {
  sv::Context ctx;
  testing::TestApp t;
  t.a.prompt = [](const std::string&) -> sv::Result<std::string> {
    return sv::Error::make("tty gone");
  };
  // An error from the prompt must not turn into a plain no: the caller gets a failed result with
  // the prompt's own message.
  auto got = confirm(t.a, ctx, "Go? ");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "tty gone");
}

// Input that is not the process's terminal cannot answer: the question is not even asked.
TEST(Confirm, AwayFromATerminalIsAUsageError) {
  sv::Context ctx;
  testing::TestApp t;
  std::istringstream piped("yes\n");
  // The stream holds a valid "yes", so the refusal comes from the kind of input and not from its
  // content.
  t.a.stdin_ = &piped;
  auto got = confirm(t.a, ctx, "Go? ");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "not a terminal: pass --yes to confirm");
  // An empty standard error shows that the question was not printed before the refusal.
  EXPECT_EQ(t.err.str(), "");
  // The error carries its own exit status, 2 as for other wrong use, so a script that forgot --yes
  // can tell it from a failure of the service.
  EXPECT_EQ(exitCode(t.a, got.error()), 2);
}

}  // namespace
}  // namespace skelvane
