/*
 * Runs the vault commands inside the test process and checks the requests a scripted service
 * received together with the text on stdout and stderr. The fixture stores a sign-in for that
 * service; tests that need an API key or another stdin build a TestApp of their own. Answers have
 * to be scripted before the command runs. show and push make two requests, a lookup of the machine
 * by the typed name and then a vault call with the ID from that answer. Tables, reports and JSON
 * go to stdout, confirmations and errors to stderr.
 */
#include "cmd/skelvane/vault/vault.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/skelvane/frame/help.h"
#include "internal/json.h"
#include "internal/record.h"
#include "tests/api/scripted_server.h"
#include "tests/cmd/fixed_zone.h"
#include "tests/cmd/test_app.h"
#include "tests/e2e/temp_dir.h"

namespace skelvane {
namespace {

using testing::FixedZone;
using testing::ScriptedServer;
using testing::TestApp;

const std::string kVaultRefusal =
    "skelvane: API keys cannot manage the vault: unset SKELVANE_API_KEY and sign in with "
    "`skelvane login`\n";
// The tail of the line that set and set-file print; before it come the item, its size and where it
// applies.
const std::string kPushHint =
    "written at every boot and resume, or now with `skelvane vault push <sandbox>`.\n";

// An answer of the upsert, as the service words it.
std::string item(const std::string& name, const std::string& kind, const std::string& path,
                 const std::string& selector, int64_t size, int64_t machines,
                 const std::string& updated = "2026-06-09T10:13:20Z") {
  // The parts are joined without escaping, so names and paths must need none, and selector is
  // inserted as JSON: null, {} or an object. size and machines are whatever the test says, not
  // computed from a value.
  std::string s = R"({"id":"vi_)" + name + R"(","name":")" + name + R"(","kind":")" + kind + "\"";
  // A variable has no path, and the key is then left out, not sent empty.
  if (!path.empty()) s += R"(,"path":")" + path + "\"";
  return s + R"(,"selector":)" + selector + R"(,"size":)" + std::to_string(size) +
         R"(,"machines":)" + std::to_string(machines) +
         R"(,"createdAt":"2026-06-01T00:00:00Z","updatedAt":")" + updated + "\"}";
}

// The ID m_web differs from the name web, so a test can see which of the two a request used. The
// metadata is not in key order, while the expected texts list env before team.
const std::string kVaultWeb =
    R"({"id":"m_web","name":"web","state":"running","template":{"id":"agent-browser"},)"
    R"("metadata":{"team":"red","env":"prod"},"vault":true,"createdAt":"2026-06-09T01:05:00Z"})";
// Has no metadata, which show prints as none.
const std::string kBare =
    R"({"id":"m_bare","name":"bare","state":"running","template":{"id":"agent-browser"},)"
    R"("vault":false,"createdAt":"2026-06-09T01:05:00Z"})";

const std::string kApplied =
    R"({"at":"2026-06-09T10:13:20.5Z","env":["A","TOKEN"],)"
    R"("files":[{"path":".npmrc","sha256":"9f86d081"},{"path":".config/x y","sha256":"00"}],)"
    R"("removed":[".old"],"kept":[{"path":".ssh/config","reason":"changed in the sandbox"}]})";
// 10:13:20.5Z becomes 19:13:20+09:00: nine hours added and the half second dropped. Paths get ~/
// in front, and the checksums are not shown.
const std::string kAppliedText =
    "Last write: 2026-06-09T19:13:20+09:00\n"
    "  variables: A TOKEN\n"
    "  file: ~/.npmrc\n"
    "  file: ~/.config/x y\n"
    "  removed: ~/.old\n"
    "  kept: ~/.ssh/config (changed in the sandbox)\n";
// error stands beside a filled env, so the text has to show both the failure and the variables.
const std::string kFailed =
    R"({"at":"2026-06-09T10:13:20Z","env":["A"],"files":[],"error":"disk full"})";

// A signed-in app against the scripted service; local times are nine hours east of UTC.
struct VaultTest : ::testing::Test {
  ScriptedServer srv;
  sv::e2e::TempDir dir;
  // POSIX zone strings count hours west of UTC, so -9 means nine hours east.
  FixedZone zone{"JST-9"};
  TestApp t;
  // Empty until stdinHolds fills it; a command that reads it sooner gets end of input.
  std::istringstream in;

  // The file is written here because the server's URL is known only at run time. The tokens run to
  // 2030, past the fake clock's 2026, so the access token a1 is used without a refresh.
  VaultTest() {
    std::ofstream(dir.file("credentials.json"))
        << R"({"server":")" << srv.url()
        << R"(","accessToken":"a1","accessExpiresAt":"2030-01-01T00:00:00Z",)"
        << R"("refreshToken":"r1","refreshExpiresAt":"2030-01-01T00:00:00Z"})";
    signIn(t, &in);
  }

  // u uses the stored sign-in to the scripted service and reads input as its stdin.
  void signIn(TestApp& u, std::istream* input) {
    // The app holds only a pointer to input, so the caller has to keep the stream alive while u
    // runs.
    u.a.configDir = dir.path();
    u.env["SKELVANE_SERVER"] = srv.url();
    u.a.stdin_ = input;
  }

  // The body of the last request the service saw.
  std::string lastBody() {
    auto seen = srv.seen();
    EXPECT_FALSE(seen.empty());
    // The fallback keeps back() off an empty vector after the check above has failed.
    return seen.empty() ? "" : seen.back().body;
  }

  // str() replaces the content and goes back to the start, but does not clear an end-of-file
  // state, so call it before the first command that reads the stream.
  void stdinHolds(const std::string& bytes) { in.str(bytes); }

  // The body of the one request the service saw, which must have been req.
  std::string onlyBody(const std::string& req) {
    // The count is checked first, so a stray extra request fails the test even if the expected one
    // is among them.
    auto seen = srv.seen();
    EXPECT_EQ(seen.size(), 1u);
    if (seen.size() != 1) return "";
    EXPECT_EQ(seen[0].method + " " + seen[0].target, req);
    return seen[0].body;
  }
};

// Wrong usage gives status 2 and the message, followed by the global usage. The aliases list and
// delete are reported as ls and rm, and subcommands are case-sensitive, so LS is unknown. Words
// after -- are arguments even with a dash, as -b is.
TEST_F(VaultTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string msg;
  };
  const Case cases[] = {
      {{"vault"}, "vault: missing subcommand (set, set-file, import, ls, rm, show, push)"},
      {{"vault", "frob"}, R"(vault: unknown subcommand "frob")"},
      {{"vault", "LS"}, R"(vault: unknown subcommand "LS")"},
      {{"vault", "x\ty"}, R"(vault: unknown subcommand "x\ty")"},
      {{"vault", "set"},
       "vault set: missing NAME (the variable's name; its value is read from stdin or prompted) "
       "or NAME=value"},
      {{"vault", "set", "--selector", "a=b"},
       "vault set: missing NAME (the variable's name; its value is read from stdin or prompted) "
       "or NAME=value"},
      {{"vault", "set-file"},
       "vault set-file: missing PATH in the sandbox, relative to the home directory"},
      {{"vault", "set-file", "a", "b", "c"}, "vault set-file: unexpected arguments: b c"},
      {{"vault", "import"}, "vault import: missing a .env file (- for stdin)"},
      {{"vault", "import", "a", "b"}, "vault import: unexpected arguments: b"},
      {{"vault", "ls", "x"}, "vault ls takes no arguments (got x)"},
      {{"vault", "list", "x", "--json", "y"}, "vault ls takes no arguments (got x y)"},
      {{"vault", "rm"}, "vault rm: missing item name"},
      {{"vault", "delete", "a", "b"}, "vault rm: unexpected arguments: b"},
      {{"vault", "show"}, "vault show: missing machine ID or name"},
      {{"vault", "show", "a", "b"}, "vault show: unexpected arguments: b"},
      {{"vault", "push"}, "vault push: missing machine ID or name"},
      {{"vault", "push", "a", "--", "-b"}, "vault push: unexpected arguments: -b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TestApp u;
    u.a.configDir = dir.path();
    EXPECT_EQ(u.run(c.args), 2);
    EXPECT_EQ(u.out.str(), "");
    EXPECT_EQ(u.err.str(), "skelvane: " + c.msg + "\n" + globalUsage());
  }
}

// Further arguments of set may be a value typed in the wrong place: they are counted, never
// shown.
TEST_F(VaultTest, ExtraArgumentsOfSetAreNotShown) {
  // The surplus is a bare word in one case and a second assignment in the other; both times one
  // argument is too many, hence "1 more".
  const std::vector<std::vector<std::string>> cases = {
      {"vault", "set", "TOKEN", "hunter2"},
      {"vault", "set", "A=hunter2", "B=hunter2"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TestApp u;
    EXPECT_EQ(u.run(args), 2);
    EXPECT_EQ(u.err.str(),
              "skelvane: vault set: unexpected arguments: 1 more (not shown: a value may be "
              "among them)\n" +
                  globalUsage());
    // The full comparison above already implies this; it states the rule apart from the wording,
    // should the message change.
    EXPECT_EQ(u.err.str().find("hunter2"), std::string::npos);
  }
}

// A flag error prints its own line, the usage of the subcommand and then the global usage. Only
// the start and the end are compared, so a new flag in the listing does not break the cases.
TEST_F(VaultTest, FlagErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string first;
  };
  const Case cases[] = {
      {{"vault", "set", "--selector", "novalue", "A=1"},
       "invalid value \"novalue\" for flag -selector: want key=value, got \"novalue\""},
      {{"vault", "import", "--selector", "=v", "f"},
       "invalid value \"=v\" for flag -selector: want key=value, got \"=v\""},
      {{"vault", "rm", "--json", "x"}, "flag provided but not defined: -json"},
      {{"vault", "set-file", "p", "--from"}, "flag needs an argument: -from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TestApp u;
    EXPECT_EQ(u.run(c.args), 2);
    EXPECT_TRUE(u.err.str().starts_with(c.first + "\nUsage of vault ")) << u.err.str();
    EXPECT_TRUE(u.err.str().ends_with(globalUsage()));
  }
}

TEST_F(VaultTest, FlagListings) {
  TestApp u;
  // Asking for help is no error, so the status is 0, though the listing goes to stderr. Flags are
  // listed by name, with the connection flags sorted in among the command's own.
  EXPECT_EQ(u.run({"vault", "set-file", "-h"}), 0);
  EXPECT_EQ(u.err.str(),
            "Usage of vault set-file:\n"
            "  -ca-cert string\n"
            "    \textra CA certificate file (PEM)\n"
            "  -from string\n"
            "    \tlocal file holding the content (default: stdin)\n"
            "  -insecure-skip-verify\n"
            "    \tskip TLS verification (development only)\n"
            "  -json\n"
            "    \tprint JSON\n"
            "  -name string\n"
            "    \titem name (default: the path with / as -)\n"
            "  -selector value\n"
            "    \tonly sandboxes whose metadata has key=value (repeatable; default: every "
            "sandbox)\n"
            "  -server string\n"
            "    \tAPI server URL\n");
}

// Under an API key only show and push get through; every other word, an unknown one too, is
// refused before anything is read or sent.
TEST_F(VaultTest, APIKeysCannotManageTheVault) {
  const std::vector<std::vector<std::string>> refused = {
      {"vault", "set", "A=1"},  {"vault", "set"},         {"vault", "set-file", ".npmrc"},
      {"vault", "import", "-"}, {"vault", "ls"},          {"vault", "list", "--json"},
      {"vault", "rm", "A"},     {"vault", "delete", "A"}, {"vault", "frob"},
      {"vault", "Show", "web"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TestApp u;
    // Blanks around the key do not hide it: after trimming it is still a key, so the refusal
    // applies.
    u.env["SKELVANE_API_KEY"] = "  svk_k  ";
    u.env["SKELVANE_SERVER"] = srv.url();
    // Would be a valid import if it were read; a position still at 0 afterwards shows that nothing
    // was.
    std::istringstream never("A=1\n");
    u.a.stdin_ = &never;
    // Status 1 and not 2: the refusal comes before the arguments are judged, so even set without a
    // name and the unknown frob get it.
    EXPECT_EQ(u.run(args), 1);
    EXPECT_EQ(u.out.str(), "");
    EXPECT_EQ(u.err.str(), kVaultRefusal);
    EXPECT_EQ(never.tellg(), 0);
  }
  // A blank key is no key.
  TestApp blank;
  blank.env["SKELVANE_API_KEY"] = " \t";
  // Status 2 is the usage error for the missing item name, which shows that the command got past
  // the key check.
  EXPECT_EQ(blank.run({"vault", "rm"}), 2);
  EXPECT_TRUE(srv.seen().empty());
}

TEST_F(VaultTest, APIKeysShowAndPush) {
  TestApp u;
  u.signInTo(srv.url());
  // Scripted in the order of the calls: show looks up web and asks for the vault of m_web, then
  // push does its own lookup before posting.
  srv.answer("GET /v1/machines/web", 200, kVaultWeb);
  srv.answer("GET /v1/machines/m_web/vault", 200, R"({"enabled":true,"items":[],"applied":null})");
  srv.answer("GET /v1/machines/web", 200, kVaultWeb);
  srv.answer("POST /v1/machines/m_web/vault", 200, kApplied);
  EXPECT_EQ(u.run({"vault", "show", "web"}), 0) << u.err.str();
  EXPECT_EQ(u.run({"vault", "push", "web"}), 0) << u.err.str();
  // The key has to go with the lookups as well as with the vault calls.
  for (const auto& s : srv.seen()) {
    auto key = s.headers.find("X-API-Key");
    ASSERT_NE(key, s.headers.end());
    EXPECT_EQ(key->second, "svk_test");
  }
}

TEST_F(VaultTest, SetNameEqualsValue) {
  struct Case {
    // The argument as typed, the name expected in the URL, and the exact request body.
    std::string arg, name, body;
  };
  const Case cases[] = {
      {"TOKEN=s3cret", "TOKEN", R"({"kind":"env","value":"s3cret"})"},
      // Only the first "=" splits; the value is taken as it stands.
      {"A==b=c ", "A", R"({"kind":"env","value":"=b=c "})"},
      // An empty value is stored without reading stdin.
      {"EMPTY=", "EMPTY", R"({"kind":"env","value":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    TestApp u;
    // Holds text that would be taken as the value if stdin were read, so its position must stay at
    // 0.
    std::istringstream never("piped\n");
    signIn(u, &never);
    // The answer says 6 bytes and 3 machines in all cases, and the message repeats that even for
    // the empty value: the numbers come from the service.
    srv.answer("PUT /v1/vault/" + c.name, 200, item(c.name, "env", "", "null", 6, 3));
    EXPECT_EQ(u.run({"vault", "set", c.arg}), 0) << u.err.str();
    EXPECT_EQ(never.tellg(), 0);
    // Without --selector the body has no selector key at all.
    EXPECT_EQ(lastBody(), c.body);
    EXPECT_EQ(srv.seen().back().headers.find("Authorization")->second, "Bearer a1");
    EXPECT_EQ(u.out.str(), "");
    EXPECT_EQ(u.err.str(), "Vault item " + c.name + " set (variable " + c.name +
                               ", 6 bytes): applies to every sandbox (3 now); " + kPushHint);
  }
}

// A piped value is taken as raw bytes: only one final line feed goes.
TEST_F(VaultTest, SetFromAPipe) {
  struct Case {
    std::string piped, value;
  };
  // A carriage return before the last line feed stays, as do blanks at both ends. Of 70000 bytes
  // the first 65537 are sent: the client stops reading there and reports no error itself.
  const Case cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret\r\n", "s3cret\r"},
      {"s3cret\n\n", "s3cret\n"},
      {"  s3cret \t", "  s3cret \t"},
      {"", ""},
      {"\n", ""},
      {std::string(70000, 'v'), std::string(65537, 'v')},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters, or the long case would print all 70000.
    SCOPED_TRACE(::testing::PrintToString(c.piped.substr(0, 20)));
    TestApp u;
    std::istringstream piped(c.piped);
    signIn(u, &piped);
    // An empty selector object, where the tests of NAME=value answer null; both are worded as
    // every sandbox.
    srv.answer("PUT /v1/vault/TOKEN", 200, item("TOKEN", "env", "", "{}", 1, 0));
    EXPECT_EQ(u.run({"vault", "set", "TOKEN"}), 0) << u.err.str();
    auto body = sv::json::parse(lastBody());
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["value"], c.value);
    // Nothing on a pipe is a terminal, so there is no prompt.
    EXPECT_EQ(u.err.str(),
              "Vault item TOKEN set (variable TOKEN, 1 bytes): applies to every "
              "sandbox (0 now); " +
                  kPushHint);
  }
}

TEST_F(VaultTest, SetWithSelectorAndJSON) {
  stdinHolds("value-never-shown");
  srv.answer("PUT /v1/vault/TOKEN", 200,
             item("TOKEN", "env", "", R"({"team":"red","env":"prod"})", 17, 1,
                  "2026-06-09T10:13:20.5+02:00"));
  // Flags may stand before and after the name, in both spellings. In --selector=env=prod the first
  // = ends the flag name and the second splits key from value.
  EXPECT_EQ(
      t.run({"vault", "set", "--selector", "team=red", "TOKEN", "--selector=env=prod", "--json"}),
      0);
  // The two selectors merge into one object with sorted keys, though team was given first.
  EXPECT_EQ(onlyBody("PUT /v1/vault/TOKEN"),
            R"({"kind":"env","value":"value-never-shown","selector":{"env":"prod","team":"red"}})");
  // The item is printed indented, without a path key because the answer had none. updatedAt keeps
  // its fraction and its +02:00 and is not converted to local time.
  EXPECT_EQ(t.out.str(),
            "{\n"
            "  \"id\": \"vi_TOKEN\",\n"
            "  \"name\": \"TOKEN\",\n"
            "  \"kind\": \"env\",\n"
            "  \"selector\": {\n"
            "    \"env\": \"prod\",\n"
            "    \"team\": \"red\"\n"
            "  },\n"
            "  \"size\": 17,\n"
            "  \"machines\": 1,\n"
            "  \"createdAt\": \"2026-06-01T00:00:00Z\",\n"
            "  \"updatedAt\": \"2026-06-09T10:13:20.5+02:00\"\n"
            "}\n");
  // With --json the confirmation line is left out.
  EXPECT_EQ(t.err.str(), "");
}

TEST_F(VaultTest, AppliesTo) {
  // decodeText returns an error, so false means that the text was decoded.
  auto decoded = [](const std::string& text) {
    skelvaneapi::VaultItem i;
    EXPECT_FALSE(sv::json::decodeText(text, i));
    return i;
  };
  EXPECT_EQ(appliesTo(decoded(item("A", "env", "", "null", 1, 0))), "every sandbox (0 now)");
  EXPECT_EQ(appliesTo(decoded(item("A", "env", "", "{}", 1, 4))), "every sandbox (4 now)");
  // Pairs are ordered by key, so a comes before b though the service sent b first, and the =
  // inside the value x=y is not quoted.
  EXPECT_EQ(appliesTo(decoded(item("A", "env", "", R"({"b":"2","a":"x=y"})", 1, 2))),
            "sandboxes with metadata a=x=y,b=2 (2 now)");
}

TEST_F(VaultTest, SetFileFromStdinDerivesTheName) {
  struct Case {
    std::string path, name;
  };
  // Slashes become dashes: /etc//x/ turns into -etc--x- and loses its outer dashes, which leaves
  // etc--x. Of leading dots one is dropped, so ..hidden keeps its second, and a dot further in, as
  // in dir/.env, stays.
  const Case cases[] = {
      {".config/tool/auth.json", "config-tool-auth.json"},
      {".npmrc", "npmrc"},
      {"/etc//x/", "etc--x"},
      {"..hidden", ".hidden"},
      {"/-a/", "a"},
      {"dir/.env", "dir-.env"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TestApp u;
    // Has both kinds of line end and a final line feed that set would strip: file content must
    // arrive unchanged.
    std::istringstream content("line one\r\nline two\n");
    signIn(u, &content);
    srv.answer("PUT /v1/vault/" + c.name, 200, item(c.name, "file", c.path, "null", 20, 1));
    EXPECT_EQ(u.run({"vault", "set-file", c.path}), 0) << u.err.str();
    auto body = sv::json::parse(lastBody());
    ASSERT_TRUE(body);
    // Compared as parsed JSON, so key order does not matter. The path goes out as typed; just the
    // name is derived from it.
    EXPECT_EQ(
        *body,
        nlohmann::json({{"kind", "file"}, {"path", c.path}, {"value", "line one\r\nline two\n"}}));
    EXPECT_EQ(u.err.str(), "Vault item " + c.name + " set (file " + c.path +
                               ", 20 bytes): applies to every sandbox (1 now); " + kPushHint);
  }
}

TEST_F(VaultTest, SetFileFromAFileWithNameAndSelector) {
  const std::string from = dir.file("auth.json");
  std::ofstream(from) << R"({"token":"t"})";
  // The space of the name is percent-encoded in the URL and printed plain in the message.
  srv.answer("PUT /v1/vault/tool%20auth", 200,
             item("tool auth", "file", ".config/tool/auth.json", R"({"env":"prod"})", 13, 2));
  EXPECT_EQ(t.run({"vault", "set-file", ".config/tool/auth.json", "--from", from, "--name",
                   "tool auth", "--selector", "env=prod"}),
            0)
      << t.err.str();
  EXPECT_EQ(onlyBody("PUT /v1/vault/tool%20auth"),
            R"({"kind":"file","path":".config/tool/auth.json","value":"{\"token\":\"t\"}",)"
            R"("selector":{"env":"prod"}})");
  EXPECT_EQ(t.err.str(),
            "Vault item tool auth set (file .config/tool/auth.json, 13 bytes): applies to "
            "sandboxes with metadata env=prod (2 now); " +
                kPushHint);
}

// A file's content has no bound on the client; the service decides what is too large.
TEST_F(VaultTest, SetFileFromALargeFileSendsItWhole) {
  const std::string from = dir.file("big");
  // Well above the 65537 bytes at which set stops reading a pipe.
  std::ofstream(from) << std::string(200000, 'b');
  srv.answer("PUT /v1/vault/big", 200, item("big", "file", "big", "null", 200000, 0));
  EXPECT_EQ(t.run({"vault", "set-file", "big", "--from", from}), 0) << t.err.str();
  auto body = sv::json::parse(onlyBody("PUT /v1/vault/big"));
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["value"].get<std::string>().size(), 200000u);
}

// Empty content counts as wrong usage, status 2 with the usage text; a file that cannot be opened
// or read gives status 1 and only the system's message.
TEST_F(VaultTest, SetFileFailuresSendNothing) {
  const std::string empty = dir.file("empty");
  // Opening the stream already creates the file; nothing is written to it.
  std::ofstream(empty).flush();
  {
    TestApp u;
    u.a.configDir = dir.path();
    EXPECT_EQ(u.run({"vault", "set-file", ".npmrc", "--from", empty}), 2);
    EXPECT_EQ(u.err.str(), "skelvane: vault set-file: empty content\n" + globalUsage());
  }
  {
    TestApp u;
    u.a.configDir = dir.path();
    std::istringstream nothing;
    u.a.stdin_ = &nothing;
    EXPECT_EQ(u.run({"vault", "set-file", ".npmrc"}), 2);
    EXPECT_EQ(u.err.str(), "skelvane: vault set-file: empty content\n" + globalUsage());
  }
  {
    TestApp u;
    u.a.configDir = dir.path();
    EXPECT_EQ(u.run({"vault", "set-file", ".npmrc", "--from", dir.file("missing")}), 1);
    EXPECT_EQ(u.err.str(),
              "skelvane: open " + dir.file("missing") + ": no such file or directory\n");
  }
  {
    TestApp u;
    u.a.configDir = dir.path();
    // A directory can be opened and only reading it fails, so the message says read and not open.
    EXPECT_EQ(u.run({"vault", "set-file", ".npmrc", "--from", dir.path()}), 1);
    EXPECT_EQ(u.err.str(), "skelvane: read " + dir.path() + ": is a directory\n");
  }
}

TEST_F(VaultTest, ImportFromAFile) {
  const std::string env = dir.file("prod.env");
  // In the file, the \n of API_KEY is a backslash and an n; inside double quotes it becomes a line
  // feed in the value. The comment and the word export are dropped, and the single quotes around x
  // y go too.
  std::ofstream(env) << "# production\nexport ZED=last\nAPI_KEY=\"abc\\ndef\"\n_B='x y'\n";
  srv.answer("POST /v1/vault/import", 200, "");
  EXPECT_EQ(t.run({"vault", "import", env, "--selector", "env=prod"}), 0) << t.err.str();
  // Names are in byte order here and in the message, so API_KEY moves ahead of ZED. The underscore
  // sorts after the capital letters, which puts _B last.
  EXPECT_EQ(onlyBody("POST /v1/vault/import"),
            R"({"values":{"API_KEY":"abc\ndef","ZED":"last","_B":"x y"},)"
            R"("selector":{"env":"prod"}})");
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(), "3 vault items set: API_KEY ZED _B\n");
}

TEST_F(VaultTest, ImportFromStdin) {
  // Here the carriage returns belong to the line ends and go, unlike in a value piped to set.
  stdinHolds("B=2\r\nA=1\r\n");
  srv.answer("POST /v1/vault/import", 200, "{}");
  EXPECT_EQ(t.run({"vault", "import", "-"}), 0) << t.err.str();
  EXPECT_EQ(onlyBody("POST /v1/vault/import"), R"({"values":{"A":"1","B":"2"}})");
  EXPECT_EQ(t.err.str(), "2 vault items set: A B\n");
}

// Nothing is sent unless the whole file reads, and a refused import prints no success line.
TEST_F(VaultTest, ImportFailures) {
  struct Case {
    std::string content, err;
  };
  // Messages give the line number and the reason, not the line itself, so s3cret is not printed. A
  // good A=1 ahead of a bad line does not save the import.
  const Case cases[] = {
      {"# nothing here\n\n", "skelvane: vault import: no KEY=value lines\n"},
      {"", "skelvane: vault import: no KEY=value lines\n"},
      {"A=1\nB=\"s3cret\" trailing\n", "skelvane: line 2: unexpected text after quoted value\n"},
      {"A=1\nnot an assignment s3cret\n",
       "skelvane: line 2: want KEY=value with a valid variable name\n"},
      {"A=\"s3cret\n", "skelvane: line 1: unterminated quoted value\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TestApp u;
    u.a.configDir = dir.path();
    std::istringstream piped(c.content);
    u.a.stdin_ = &piped;
    // Status 1 without the usage text: the command line was right, the content was not.
    EXPECT_EQ(u.run({"vault", "import", "-"}), 1);
    EXPECT_EQ(u.out.str(), "");
    EXPECT_EQ(u.err.str(), c.err);
  }
  TestApp u;
  u.a.configDir = dir.path();
  EXPECT_EQ(u.run({"vault", "import", dir.file("none.env")}), 1);
  EXPECT_EQ(u.err.str(),
            "skelvane: open " + dir.file("none.env") + ": no such file or directory\n");
  // The apps above use the fixture's credentials, which point at srv, so a request from one of
  // them would be seen here.
  EXPECT_TRUE(srv.seen().empty());

  stdinHolds("A=1\n");
  // This time the input reads well and the service refuses it: its code and message are printed,
  // and no count of items set.
  srv.answer("POST /v1/vault/import", 409,
             R"({"error":{"code":"quota_exceeded","message":"vault is full"}})");
  EXPECT_EQ(t.run({"vault", "import", "-"}), 1);
  EXPECT_EQ(t.err.str(), "skelvane: error quota_exceeded: vault is full\n");
}

TEST_F(VaultTest, ListTable) {
  srv.answer("GET /v1/vault", 200,
             R"({"items":[)" +
                 item("config-tool-auth.json", "file", ".config/tool/auth.json",
                      R"({"team":"red","env":"prod"})", 1234, 2, "2026-03-07T05:05:59.9Z") +
                 "," + item("TOKEN", "env", "", "null", 6, 12, "2026-06-09T10:13:20+02:00") + "," +
                 item("B", "env", "", "{}", 0, 0) + "]}");
  EXPECT_EQ(t.run({"vault", "ls"}), 0) << t.err.str();
  // Times are local and cut to the minute: 05:05:59.9Z is 14:05, and 10:13:20+02:00 is 08:13:20Z
  // and so 17:13. A null and an empty selector both print as *, and a variable leaves the path
  // column blank.
  EXPECT_EQ(t.out.str(),
            "NAME                   KIND  PATH                    SELECTOR           SIZE  "
            "SANDBOXES  UPDATED\n"
            "config-tool-auth.json  file  .config/tool/auth.json  env=prod,team=red  1234  2 "
            "         2026-03-07 14:05\n"
            "TOKEN                  env                           *                  6     12 "
            "        2026-06-09 17:13\n"
            "B                      env                           *                  0     0  "
            "        2026-06-09 19:13\n");
  EXPECT_EQ(t.err.str(), "");
}

TEST_F(VaultTest, ListEmptyAndJSON) {
  // Two equal answers, one for the table and one for the JSON form of the same empty list.
  srv.answer("GET /v1/vault", 200, R"({"items":null})");
  srv.answer("GET /v1/vault", 200, R"({"items":null})");
  srv.answer("GET /v1/vault", 200, R"({"items":[)" + item("A", "env", "", "null", 1, 0) + "]}");
  EXPECT_EQ(t.run({"vault", "ls"}), 0);
  EXPECT_EQ(t.out.str(), "NAME  KIND  PATH  SELECTOR  SIZE  SANDBOXES  UPDATED\n");
  // Cleared, because the stream collects the output of successive runs of t.
  t.out.str("");
  EXPECT_EQ(t.run({"vault", "list", "--json"}), 0);
  // A null list from the service is printed as an empty array. The null selector of an item, in
  // the output further down, stays null.
  EXPECT_EQ(t.out.str(), "{\n  \"items\": []\n}\n");
  t.out.str("");
  EXPECT_EQ(t.run({"vault", "ls", "--json"}), 0);
  EXPECT_EQ(t.out.str(),
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"id\": \"vi_A\",\n"
            "      \"name\": \"A\",\n"
            "      \"kind\": \"env\",\n"
            "      \"selector\": null,\n"
            "      \"size\": 1,\n"
            "      \"machines\": 0,\n"
            "      \"createdAt\": \"2026-06-01T00:00:00Z\",\n"
            "      \"updatedAt\": \"2026-06-09T10:13:20Z\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST_F(VaultTest, Remove) {
  // The slash is encoded as %2F, or the name would read as two path segments.
  srv.answer("DELETE /v1/vault/a%2Fb", 204, "");
  EXPECT_EQ(t.run({"vault", "delete", "a/b"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(),
            "Vault item a/b deleted; sandboxes lose it at their next boot, resume or push.\n");
  srv.answer("DELETE /v1/vault/gone", 404,
             R"({"error":{"code":"not_found","message":"no such item"}})");
  // The confirmation of the first command is still in the stream and would come before the error.
  t.err.str("");
  EXPECT_EQ(t.run({"vault", "rm", "gone"}), 1);
  EXPECT_EQ(t.err.str(), "skelvane: error not_found: no such item\n");
}

TEST_F(VaultTest, ShowViews) {
  struct Case {
    // machine and vault are the service's two answers; ref is the name typed, and id is the one
    // the second request must use.
    std::string machine, ref, id, vault, out;
  };
  // A kind the client does not know, like future, is listed as env, and an answer without items
  // reads like one with an empty list.
  const Case cases[] = {
      {kVaultWeb, "web", "m_web",
       R"({"enabled":true,"items":[{"name":"TOKEN","kind":"env"},)"
       R"({"name":"npmrc","kind":"file","path":".npmrc"},{"name":"x","kind":"future"}],)"
       R"("applied":)" +
           kApplied + "}",
       "Items web gets (metadata env=prod,team=red):\n"
       "  TOKEN\tenv\n"
       "  npmrc\tfile ~/.npmrc\n"
       "  x\tenv\n" +
           kAppliedText},
      {kBare, "bare", "m_bare", R"({"enabled":true,"items":[],"applied":null})",
       "No vault item applies to bare (metadata none).\nLast write: none yet.\n"},
      {kVaultWeb, "web", "m_web", R"({"enabled":true,"applied":null})",
       "No vault item applies to web (metadata env=prod,team=red).\nLast write: none yet.\n"},
      // A sandbox with the vault off still shows what was written last.
      {kBare, "bare", "m_bare",
       R"({"enabled":false,"items":[{"name":"TOKEN","kind":"env"}],"applied":)" + kFailed + "}",
       "Vault off: bare gets no vault items.\n"
       "Last write: 2026-06-09T19:13:20+09:00 FAILED: disk full\n"
       "  variables: A\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // A server per case, so that answers left over by a failed case cannot serve the next.
    ScriptedServer s;
    TestApp u;
    u.signInTo(s.url());
    s.answer("GET /v1/machines/" + c.ref, 200, c.machine);
    s.answer("GET /v1/machines/" + c.id + "/vault", 200, c.vault);
    EXPECT_EQ(u.run({"vault", "show", c.ref}), 0) << u.err.str();
    EXPECT_EQ(u.out.str(), c.out);
    EXPECT_EQ(u.err.str(), "");
  }
}

TEST_F(VaultTest, ShowJSON) {
  srv.answer("GET /v1/machines/web", 200, kVaultWeb);
  srv.answer(
      "GET /v1/machines/m_web/vault", 200,
      R"({"enabled":true,"items":[{"name":"n","kind":"file","path":"<p>"}],"applied":null,"x":1})");
  EXPECT_EQ(t.run({"vault", "show", "--json", "web"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"name\": \"n\",\n"
            "      \"kind\": \"file\",\n"
            "      \"path\": \"\\u003cp\\u003e\"\n"
            "    }\n"
            "  ],\n"
            "  \"applied\": null\n"
            "}\n");
}

TEST_F(VaultTest, PushReportsTheWriteAndItsStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string applied;
    int status;
    std::string out;
  };
  // The service answers 200 even when the write failed: the failure is in the report's error
  // field, and in the text form it turns into status 1. The report still goes to stdout, and
  // stderr stays empty.
  const Case cases[] = {
      {{"vault", "push", "web"}, kApplied, 0, kAppliedText},
      {{"vault", "push", "web"},
       kFailed,
       1,
       "Last write: 2026-06-09T19:13:20+09:00 FAILED: disk full\n  variables: A\n"},
      // A script reads the outcome from the JSON, and the status stays 0.
      {{"vault", "push", "web", "--json"},
       kFailed,
       0,
       "{\n"
       "  \"at\": \"2026-06-09T10:13:20Z\",\n"
       "  \"env\": [\n"
       "    \"A\"\n"
       "  ],\n"
       "  \"files\": [],\n"
       "  \"error\": \"disk full\"\n"
       "}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ScriptedServer s;
    TestApp u;
    u.signInTo(s.url());
    s.answer("GET /v1/machines/web", 200, kVaultWeb);
    s.answer("POST /v1/machines/m_web/vault", 200, c.applied);
    EXPECT_EQ(u.run(c.args), c.status);
    EXPECT_EQ(u.out.str(), c.out);
    EXPECT_EQ(u.err.str(), "");
  }
}

TEST_F(VaultTest, PushOfAStoppedSandbox) {
  TestApp u;
  u.signInTo(srv.url());
  srv.answer("GET /v1/machines/web", 200, kVaultWeb);
  srv.answer("POST /v1/machines/m_web/vault", 409,
             R"({"error":{"code":"machine_not_running","message":"web is stopped"}})");
  EXPECT_EQ(u.run({"vault", "push", "web"}), 1);
  EXPECT_EQ(u.out.str(), "");
  // The hint goes with the code machine_not_running; the quota_exceeded error of an import, also a
  // 409, prints none.
  EXPECT_EQ(u.err.str(),
            "skelvane: error machine_not_running: web is stopped\n"
            "hint: start it with `skelvane start <sandbox>`\n");
}

TEST(VaultLastWrite, NoneYet) {
  std::ostringstream out;
  // Called directly, without an app or a service; it is the line that show prints when applied is
  // null.
  writeVaultApplied(out, std::nullopt);
  EXPECT_EQ(out.str(), "Last write: none yet.\n");
}

}  // namespace
}  // namespace skelvane
