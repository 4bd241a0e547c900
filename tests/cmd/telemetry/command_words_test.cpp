/*
 * Checks what telemetry would report about a run, without sending anything. describeArgs reduces a
 * command line to known words, and usedFlags reads the names of the given flags from an app after
 * it has run. telemetryDisabled and agentName take the environment as a lookup function, so the
 * tests supply their own variables and leave the process environment alone.
 */
#include <gtest/gtest.h>

#include "cmd/skelvane/telemetry/telemetry.h"
#include "tests/cmd/test_app.h"

namespace skelvane {
namespace {

TEST(DescribeArgs, OnlyTheProgramsOwnWordsAreReported) {
  // What the user typed must not leak into the report. An unrecognised command becomes "unknown",
  // and an unrecognised word after a command that has subcommands becomes "other". Commands
  // without subcommands, such as `ls`, report an empty one whatever follows.
  struct Case {
    std::vector<std::string> args;
    std::string command, subcommand;
  } cases[] = {
      {{"--server", "https://x.example", "vesk", "connect", "box"}, "vesk", "connect"},
      {{"--server=https://x.example", "ls"}, "ls", ""},
      {{"-h"}, "", ""},
      {{}, "", ""},
      {{"frobnicate"}, "unknown", ""},
      {{"frobnicate", "ls"}, "unknown", ""},
      {{"snapshot", "delete", "x"}, "snapshot", "other"},
      {{"ls", "--meta", "k=v"}, "ls", ""},
      // A value flag's value is skipped, whatever it looks like; other flags take none.
      {{"--ca-cert", "keys", "ls"}, "ls", ""},
      {{"-ca-cert", "/tmp/ca.pem", "keys", "rm", "k1"}, "keys", "rm"},
      {{"---server", "u", "whoami"}, "whoami", ""},
      {{"--insecure-skip-verify", "ls"}, "ls", ""},
      {{"--", "version"}, "version", ""},
      // Only before the command word: afterwards the value is a word like any other.
      {{"keys", "--server", "u", "create"}, "keys", "other"},
      {{"keys"}, "keys", ""},
      {{"key", "--json", "list"}, "key", "list"},
      {{"images", "files", "s1"}, "images", "files"},
      {{"vault", "set-file", "K", "f"}, "vault", "set-file"},
      {{"ports", "unpublish", "box", "8080"}, "ports", "unpublish"},
      {{"admin", "conns"}, "admin", "conns"},
      {{"admin", "pools"}, "admin", "other"},
      {{"vesk", "--help"}, "vesk", ""},
      {{"auto-suspend", "box", "10m"}, "auto-suspend", ""},
      {{"help"}, "help", ""},
      // Command words are matched exactly.
      {{"LS"}, "unknown", ""},
  };
  for (const Case& c : cases) {
    commandWords got = describeArgs(c.args);
    EXPECT_EQ(got.command, c.command) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.subcommand, c.subcommand) << ::testing::PrintToString(c.args);
  }
}

TEST(UsedFlags, NamesOfTheFlagsGivenOverAllFlagSetsInCreationOrder) {
  // Command lines that end before any request, so nothing but the flag sets matters.
  struct Case {
    std::vector<std::string> args;
    // Names only, without values. In the `login` case with two servers, the global set gives
    // `server` first; the command's own set then adds `device` and `provider`, and its second
    // `server` is dropped.
    std::vector<std::string> want;
  } cases[] = {
      {{"version"}, {}},
      {{"frobnicate"}, {}},
      {{"--insecure-skip-verify", "version"}, {"insecure-skip-verify"}},
      // Within a set in name order; a flag given in two sets is named once, where first seen.
      {{"--server=https://s", "login", "--provider", "gitlab", "--server", "https://t", "--device"},
       {"server", "device", "provider"}},
      {{"login", "--invite", "123", "--no-browser", "--provider=x"},
       {"invite", "no-browser", "provider"}},
      // Set before the parse failed: still given.
      {{"create", "--name", "box", "--bogus"}, {"name"}},
      {{"--version", "--server", "u"}, {"server", "version"}},
  };
  for (const Case& c : cases) {
    // Flag sets collect on the app, so each case needs a new one.
    testing::TestApp t;
    // The status is ignored because some of these lines are meant to fail.
    t.run(c.args);
    EXPECT_EQ(usedFlags(t.a), c.want) << ::testing::PrintToString(c.args);
  }
}

TEST(OptOut, TheVariablesTurnTelemetryOffUnlessEmptyZeroOrFalse) {
  // Blanks around the value and letter case do not count, so " FaLsE " leaves telemetry on. Any
  // other text turns it off, even "no". Either variable is enough, and a "0" in one does not
  // cancel a "1" in the other.
  struct Case {
    const char* doNotTrack;
    const char* noTelemetry;
    bool off;
  } cases[] = {
      {"", "", false},
      {" FaLsE ", "", false},
      {"false", "", false},
      {"0", "", false},
      {"\t0\n", "", false},
      {"1", "", true},
      {"yes", "", true},
      {"true", "", true},
      {"TRUE", "", true},
      {"no", "", true},
      {"", "0", false},
      {"", " False", false},
      {"", "1", true},
      {"", "on", true},
      {"0", "1", true},
      {"1", "0", true},
  };
  for (const Case& c : cases) {
    auto env = [&](std::string_view k) -> std::string {
      if (k == "DO_NOT_TRACK") return c.doNotTrack;
      if (k == "SKELVANE_NO_TELEMETRY") return c.noTelemetry;
      return "";
    };
    EXPECT_EQ(telemetryDisabled(env), c.off)
        << "DO_NOT_TRACK=" << ::testing::PrintToString(c.doNotTrack)
        << " SKELVANE_NO_TELEMETRY=" << ::testing::PrintToString(c.noTelemetry);
  }
}

// CLAUDECODE is looked at before CURSOR_TRACE_ID, and that before CODEX_SANDBOX. Only whether a
// variable is non-empty matters: "seatbelt" and "x" both give "codex".
TEST(AgentName, TheFirstAgentVariableSetWins) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"CLAUDECODE", "1"}}, "claude-code"},
      {{{"CURSOR_TRACE_ID", "abc"}}, "cursor"},
      {{{"CODEX_SANDBOX", "seatbelt"}}, "codex"},
      {{{"CLAUDECODE", ""}, {"CODEX_SANDBOX", "x"}}, "codex"},
      {{{"CLAUDECODE", "1"}, {"CURSOR_TRACE_ID", "abc"}, {"CODEX_SANDBOX", "x"}}, "claude-code"},
      {{{"CURSOR_TRACE_ID", "abc"}, {"CODEX_SANDBOX", "x"}}, "cursor"},
  };
  for (const Case& c : cases) {
    auto env = [&](std::string_view k) {
      // The map's default ordering cannot search by string_view, so the key is copied into a
      // string.
      auto it = c.env.find(std::string(k));
      // A missing variable reads as empty, the same as one set to nothing.
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(agentName(env), c.want) << ::testing::PrintToString(c.env);
  }
}

}  // namespace
}  // namespace skelvane
