/*
 * Tests the outer layer of the command line: the usage text, exit statuses, error messages and
 * hints, the config directory, argument parsing, flag listings and signal handling. Some tests
 * send a whole argument list through TestApp::run, others call one helper directly, and both
 * compare exact text. Output collects in the app's out and err streams and parsed global flags
 * stay on its app object, so the table tests build a new TestApp for each row. The chain under
 * test runs from a parse helper's error, through withHelp, to exitCode, which prints it and picks
 * the status.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/frame/build_settings.h"
#include "cmd/skelvane/frame/help.h"
#include "cmd/skelvane/frame/version.h"
#include "pkg/skelvaneapi/errors.h"
#include "tests/cmd/test_app.h"
#include "tests/read_file.h"

namespace skelvane {
namespace {

using sv::testutil::readFile;
using testing::TestApp;

TEST(GlobalUsage, MatchesGoldenText) {
  std::string golden = readFile(SKELVANE_TESTDATA "/golden/usage.txt");
  ASSERT_FALSE(golden.empty());
  const std::string builtIn = "https://api.skelvane.dev";
  // The golden text spells out one server address while the program prints
  // settings::defaultServer, so the address is swapped before comparing. The file must contain it:
  // otherwise find gives npos and replace throws std::out_of_range.
  golden.replace(golden.find(builtIn), builtIn.size(), settings::defaultServer);
  EXPECT_EQ(globalUsage(), golden);
}

// One command line with the exact status and the full text of both streams, so a stray line on
// either stream fails the row.
struct FrameCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

TEST(Run, ExitStatusesAndMessages) {
  const std::string usage = globalUsage();
  const std::string version = std::string("skelvane ") + kVersion + "\n";
  // The word help prints the usage on stdout, while the flags -h and --help print it on stderr,
  // all with status 0. After a double dash -h is no longer a flag but the command word, so it
  // answers on stdout. An unknown word is quoted with escapes: the single byte 1 comes out as the
  // four characters \x01.
  const FrameCase cases[] = {
      {{}, 2, "", "skelvane: missing command\n" + usage},
      {{"frobnicate"}, 2, "", "skelvane: unknown command \"frobnicate\"\n" + usage},
      {{"a\"b\n\x01"}, 2, "", "skelvane: unknown command \"a\\\"b\\n\\x01\"\n" + usage},
      {{"Help"}, 2, "", "skelvane: unknown command \"Help\"\n" + usage},
      {{"--version", "ls"}, 0, version, ""},
      {{"version"}, 0, version, ""},
      {{"--server", "http://x", "--version"}, 0, version, ""},
      {{"help"}, 0, usage, ""},
      {{"-h"}, 0, "", usage},
      {{"--help"}, 0, "", usage},
      {{"--", "-h"}, 0, usage, ""},
      {{"--", "--help"}, 0, usage, ""},
      // The parser's line, the top-level help (the usage text), then the usage error's help.
      {{"--bogus"}, 2, "", "flag provided but not defined: -bogus\n" + usage + usage},
      {{"--server"}, 2, "", "flag needs an argument: -server\n" + usage + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TestApp t;
    EXPECT_EQ(t.run(c.args), c.status);
    EXPECT_EQ(t.out.str(), c.out);
    EXPECT_EQ(t.err.str(), c.err);
  }
}

// The flag values stay on the app after run returns, which is how they can be read back here.
TEST(Run, GlobalFlagsBeforeTheCommandWord) {
  TestApp t;
  EXPECT_EQ(t.run({"--server", "https://example.test", "--insecure-skip-verify", "help"}), 0);
  EXPECT_EQ(t.a.serverFlag, "https://example.test");
  EXPECT_TRUE(t.a.insecure);
}

TEST(ExitCode, ErrorKinds) {
  skelvaneapi::Error body;
  body.Code = "machine_not_running";
  body.Message = "sandbox web is stopped";
  body.RequestID = "r1";
  // The expected text lacks "stop web": an API error is found inside its wrapping and printed
  // alone. A plain wrapped error keeps its prefix, as the "read stdin" row shows.
  sv::Error notRunning =
      sv::Error::wrap("stop web", sv::makeError<skelvaneapi::APIError>(409, body));
  // Only the code changes, so this error shares the message and request ID, and the missing hint
  // line comes from the code alone.
  body.Code = "conflict";
  sv::Error noHint = sv::makeError<skelvaneapi::APIError>(409, body);

  // A remote exit status such as 7 passes through without a word. A usage error prints its own
  // help, or the global usage if it has none, and one with an empty message prints no "skelvane:"
  // line.
  struct Case {
    sv::Error err;
    int status;
    std::string err_out;
  } cases[] = {
      {sv::Error(), 0, ""},
      {sv::makeError<sv::HelpSignal>(), 0, ""},
      {sv::Error::wrap("exec", sv::makeError<exitStatusError>(7)), 7, ""},
      {notRunning, 1,
       "skelvane: error machine_not_running: sandbox web is stopped [request r1]\n"
       "hint: start it with `skelvane start <sandbox>`\n"},
      {noHint, 1, "skelvane: error conflict: sandbox web is stopped [request r1]\n"},
      {sv::Error::wrap("read stdin", sv::Error::make("broken pipe")), 1,
       "skelvane: read stdin: broken pipe\n"},
      {usagef("logout takes no arguments (got {})", "extra"), 2,
       "skelvane: logout takes no arguments (got extra)\n" + globalUsage()},
      {withHelp(usagef("bad"), "admin help\n"), 2, "skelvane: bad\nadmin help\n"},
      {withHelp(sv::makeError<usageError>("", ""), "admin help\n"), 2, "admin help\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.message());
    TestApp t;
    // exitCode both prints the error on the app's stderr and returns the status, so the streams
    // are checked after it.
    EXPECT_EQ(exitCode(t.a, c.err), c.status);
    EXPECT_EQ(t.err.str(), c.err_out);
    EXPECT_EQ(t.out.str(), "");
  }
}

TEST(WithHelp, KeepsOwnHelpAndOtherErrors) {
  sv::Error own = sv::makeError<usageError>("m", "own\n");
  EXPECT_EQ(withHelp(own, "other\n").as<usageError>()->help, "own\n");
  sv::Error plain = sv::Error::make("x");
  // Comparing nodes shows that an error of another kind comes back as the same object, not as a
  // rebuilt one with equal text.
  EXPECT_EQ(withHelp(plain, "other\n").node(), plain.node());
}

TEST(Hints, KnownCodes) {
  EXPECT_EQ(hintFor("unauthenticated"), "run `skelvane login` (or check SKELVANE_API_KEY)");
  EXPECT_EQ(hintFor("api_key_revoked"), hintFor("api_key_expired"));
  EXPECT_EQ(hintFor("not_found"), "");
}

TEST(DefaultConfigDir, XdgThenHome) {
  std::map<std::string, std::string> env;
  // An unset variable reads as an empty string, so the lookup can't tell it from one set to
  // nothing. The map is captured by reference, so each assignment to env below changes what the
  // next call sees.
  auto get = [&env](std::string_view k) {
    auto it = env.find(std::string(k));
    return it == env.end() ? std::string() : it->second;
  };
  env = {{"XDG_CONFIG_HOME", "/tmp/c"}, {"HOME", "/h"}};
  EXPECT_EQ(*defaultConfigDir(get), "/tmp/c/skelvane");
  env = {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}};
  EXPECT_EQ(*defaultConfigDir(get), "/h/.config/skelvane");
  env = {};
  // With neither variable set, the home directory depends on the account running the test, so only
  // the end of the path is checked.
  auto fromPasswd = defaultConfigDir(get);
  ASSERT_TRUE(fromPasswd.ok());
  EXPECT_TRUE(fromPasswd->ends_with("/.config/skelvane")) << *fromPasswd;
}

// A flag set shaped like a command's, for the positional-argument helpers.
struct ArgsFixture {
  TestApp t;
  std::string name;
  bool json = false;
  // The set comes from t, so t must be declared first: members are initialised in the order of
  // their declaration.
  sv::FlagSet& fs;
  explicit ArgsFixture(std::string setName) : fs(t.a.newFlagSet(std::move(setName))) {
    // The flag set keeps pointers to name and json, so a fixture has to stay where it was built.
    fs.stringVar(&name, "name", "", "name");
    fs.boolVar(&json, "json", false, "json");
  }
};

// A flag that needs a value takes the next argument whatever it is, so in "--name -- x" the double
// dash becomes the name and only x is positional. Elsewhere the double dash ends the flags and is
// dropped, and a single dash is an ordinary argument. The --server flag comes with newFlagSet, not
// from the fixture.
TEST(ParseArgs, FlagsAnywhereAndDoubleDash) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    std::string name;
    bool json;
    std::string server;
  } cases[] = {
      {{"a", "--name", "n", "b", "--json"}, {"a", "b"}, "n", true, ""},
      {{"--name", "--", "x"}, {"x"}, "--", false, ""},
      {{"box", "--", "ls", "-la"}, {"box", "ls", "-la"}, "", false, ""},
      {{"--json", "--", "--name", "v"}, {"--name", "v"}, "", true, ""},
      {{"k1", "--server", "http://s"}, {"k1"}, "", false, "http://s"},
      {{"-", "x"}, {"-", "x"}, "", false, ""},
      {{}, {}, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ArgsFixture f("create");
    auto pos = parseArgs(f.fs, c.args);
    ASSERT_TRUE(pos.ok()) << pos.error().message();
    EXPECT_EQ(*pos, c.positional);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.json, c.json);
    EXPECT_EQ(f.t.a.serverFlag, c.server);
  }
}

TEST(ParseArgs, ParseErrorIsUsageErrorWithoutText) {
  ArgsFixture f("create");
  auto pos = parseArgs(f.fs, {"a", "--bogus"});
  ASSERT_FALSE(pos.ok());
  auto u = pos.error().as<usageError>();
  ASSERT_NE(u, nullptr);
  // The parser has already printed its line and the flag listing, so the error carries no message.
  // Its empty help leaves withHelp or exitCode to supply one.
  EXPECT_EQ(u->msg, "");
  EXPECT_EQ(u->help, "");
  EXPECT_TRUE(
      f.t.err.str().starts_with("flag provided but not defined: -bogus\nUsage of create:\n"));
  EXPECT_TRUE(parseArgs(f.fs, {"-h"}).error().is<sv::HelpSignal>());
}

TEST(ArgCountHelpers, Messages) {
  {
    ArgsFixture f("logout");
    EXPECT_EQ(noArgs(f.fs, {"extra", "more"}).message(),
              "logout takes no arguments (got extra more)");
    ArgsFixture g("logout");
    // An sv::Error tests false when it holds no error, so this means the flag was accepted and
    // nothing was left over.
    EXPECT_FALSE(noArgs(g.fs, {"--json"}));
  }
  {
    ArgsFixture f("keys rm");
    EXPECT_EQ(oneArg(f.fs, {}, "key ID").error().message(), "keys rm: missing key ID");
    ArgsFixture g("keys rm");
    EXPECT_EQ(oneArg(g.fs, {"a", "b", "c"}, "key ID").error().message(),
              "keys rm: unexpected arguments: b c");
    ArgsFixture h("keys rm");
    auto one = oneArg(h.fs, {"k1", "--server", "http://s"}, "key ID");
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(*one, "k1");
    EXPECT_EQ(h.t.a.serverFlag, "http://s");
  }
}

TEST(HideFlags, ListingLeavesThemOut) {
  ArgsFixture f("create");
  // One name is the fixture's own flag, the other is one that newFlagSet adds; both kinds can be
  // hidden.
  hideFlags(f.fs, {"name", "ca-cert"});
  f.fs.usage();
  EXPECT_EQ(f.t.err.str(),
            "Usage of create:\n"
            "  -insecure-skip-verify\n"
            "    \tskip TLS verification (development only)\n"
            "  -json\n"
            "    \tjson\n"
            "  -server string\n"
            "    \tAPI server URL\n");
  EXPECT_FALSE(f.fs.parse({"--name", "x"}));  // hidden flags still parse
  EXPECT_EQ(f.name, "x");
}

TEST(Signals, InterruptCancelsOnlyWhileRegistered) {
  sv::Context ctx;
  {
    // While reg lives, SIGTERM cancels ctx; without it, the raise below would end the test
    // process.
    sv::SignalCancel reg(ctx);
    raise(SIGTERM);
    EXPECT_TRUE(ctx.canceled());
  }
  // Passing a null new action only reads the current one, showing that SIGINT is back to its
  // default once reg is gone.
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace skelvane
