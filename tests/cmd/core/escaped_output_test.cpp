// Names and messages that come from the service or the command line reach the terminal with
// their control characters escaped, in tables, progress lines, notes and error lines alike.
// --json output keeps the JSON encoder's own escaping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/skelvane/frame/help.h"
#include "tests/api/scripted_server.h"
#include "tests/cmd/fixed_zone.h"
#include "tests/cmd/test_app.h"
#include "tests/e2e/temp_dir.h"

namespace skelvane {
namespace {

using testing::ScriptedServer;
using testing::TestApp;

// A colour change, a window-title rewrite (OSC ... BEL) and a C1 control sequence introducer,
// as JSON writes them.
const std::string kRed = R"(esc\u001b[31mred)";
// Raw string literals keep the backslashes, so these are JSON escapes that turn into real control
// characters only when the client decodes the answer.
const std::string kTitle = R"(\u001b]0;pwned\u0007web)";
const std::string kCsi = R"(c1\u009b2J)";

// The arguments are pasted into the JSON as they are, so they must already be valid JSON string
// content. A non-empty extra must end with a comma, because another field follows it.
std::string escapedMachine(const std::string& id, const std::string& name,
                           const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","state":"running",)" +
         R"("template":{"id":"agent-browser"},"runtime":{"ready":true},"vault":true,)" + extra +
         R"("guestUser":"alice","createdAt":"2026-06-09T10:05:00Z"})";
}

// As in escapedMachine, extra needs its own trailing comma. It carries the phase of a running
// operation or the machine object of a finished one.
std::string escapedOp(const std::string& type, const std::string& state,
                      const std::string& extra = "") {
  return R"({"id":"op_7","machineId":"m_evil","type":")" + type + R"(","state":")" + state +
         R"(",)" + extra + R"("error":null,"createdAt":"2026-06-09T10:00:00Z",)" +
         R"("updatedAt":"2026-06-09T10:00:00Z"})";
}

// The key is the method and path. Repeating a key scripts successive answers to the same request,
// as the stop case does to move op_7 from running to succeeded.
struct Answer {
  std::string key;
  int status;
  std::string body;
};

// Both out and err are compared in full, so a stray line on either stream fails the case. In out,
// "{url}" stands for the server's address.
struct Case {
  std::string what;
  std::vector<Answer> answers;
  std::vector<std::string> args;
  int status;
  std::string out, err;
};

struct EscapedOutputTest : ::testing::Test {
  testing::FixedZone zone{"UTC0"};

  // Every case gets a new server, state directory and app, so nothing saved by one command can
  // affect the next.
  void check(const Case& c) {
    SCOPED_TRACE(c.what);
    ScriptedServer srv;
    for (const Answer& a : c.answers) srv.answer(a.key, a.status, a.body);
    sv::e2e::TempDir state;
    TestApp t;
    t.signInTo(srv.url());
    t.a.configDir = state.path();
    // A fixed local user keeps the result independent of the account that runs the tests.
    t.a.localUser = [] { return std::string("alice"); };
    EXPECT_EQ(t.run(c.args), c.status);
    std::string out = c.out;
    // The address is known only once the server exists, so it is filled in here. Only the first
    // "{url}" is replaced, and 5 is its length.
    if (size_t at = out.find("{url}"); at != std::string::npos) out.replace(at, 5, srv.url());
    EXPECT_EQ(t.out.str(), out);
    EXPECT_EQ(t.err.str(), c.err);
  }
};

// Column widths must be counted on the escaped text. The longest name here prints as 17
// characters, so STATE starts at offset 19 after a gap of two; padding by the unescaped length
// would shift the columns. The create case also passes a real escape byte on the command line,
// while the service answers with the JSON form, and both must print alike.
TEST_F(EscapedOutputTest, ServiceNamesInTablesAndProgressLines) {
  const std::string evil = escapedMachine("m_evil", kTitle);
  const Case cases[] = {
      {"ls",
       {{"GET /v1/machines", 200,
         R"({"machines":[)" + escapedMachine("m_1", kRed) + "," + evil + "," +
             escapedMachine("m_3", kCsi) + R"(],"nextCursor":null})"}},
       {"ls"},
       0,
       "NAME               STATE    TEMPLATE       CREATED\n"
       "esc\\x1b[31mred     Running  agent-browser  10:05\n"
       "\\x1b]0;pwned\\aweb  Running  agent-browser  10:05\n"
       "c1\\u009b2J         Running  agent-browser  10:05\n",
       ""},
      // A line feed or a tab in a name would split its row or shift its columns.
      {"ls: one row per sandbox",
       {{"GET /v1/machines", 200,
         R"({"machines":[)" + escapedMachine("m_1", R"(two\nlines)") + "," +
             escapedMachine("m_2", R"(tab\there)") + R"(],"nextCursor":null})"}},
       {"ls"},
       0,
       "NAME        STATE    TEMPLATE       CREATED\n"
       "two\\nlines  Running  agent-browser  10:05\n"
       "tab\\there   Running  agent-browser  10:05\n",
       ""},
      {"stop: the progress lines and the table",
       {{"GET /v1/machines/m_evil", 200, evil},
        {"POST /v1/machines/m_evil/stop", 202, escapedOp("stop", "queued")},
        {"GET /v1/operations/op_7", 200, escapedOp("stop", "running", R"("phase":"\u001b[2J",)")},
        {"GET /v1/operations/op_7", 200,
         escapedOp("stop", "succeeded", R"("machine":)" + escapedMachine("m_evil", kTitle) + ",")}},
       {"stop", "m_evil"},
       0,
       "NAME               STATE    TEMPLATE       CREATED\n"
       "\\x1b]0;pwned\\aweb  Running  agent-browser  10:05\n",
       "Stopping \\x1b]0;pwned\\aweb: queued\n  running (\\x1b[2J)\n  succeeded\n"},
      {"create of a name the service accepts: progress, table and note",
       {{"POST /v1/machines", 200,
         escapedOp("create", "succeeded", R"("machine":)" + escapedMachine("m_evil", kRed) + ",")}},
       {"create", "--name", "esc\x1b[31mred"},
       0,
       "NAME            STATE    TEMPLATE       CREATED\n"
       "esc\\x1b[31mred  Running  agent-browser  10:05\n",
       "Creating esc\\x1b[31mred: succeeded\n"
       "user alice (ssh alice@esc\\x1b[31mred over your own network; skelvane ssh "
       "esc\\x1b[31mred as usual)\n"},
      {"whoami",
       {{"GET /v1/me", 200,
         R"({"userId":42,"login":")" + kTitle +
             R"(","admin":false,"inviteRequired":false,"activated":true})"}},
       {"whoami"},
       0,
       "\\x1b]0;pwned\\aweb (user 42) on {url}\n",
       ""},
  };
  for (const Case& c : cases) check(c);
}

// The JSON encoder escapes C0 controls itself and leaves DEL and C1 characters as they are;
// scripts reading --json get exactly that.
TEST_F(EscapedOutputTest, JSONKeepsItsOwnEscapes) {
  ScriptedServer srv;
  srv.answer("GET /v1/machines", 200,
             R"({"machines":[)" + escapedMachine("m_1", R"(esc\u001b[31m\u009b\u007f)") + "]}");
  TestApp t;
  t.signInTo(srv.url());
  ASSERT_EQ(t.run({"ls", "--json"}), 0) << t.err.str();
  EXPECT_NE(t.out.str().find("\"name\": \"esc\\u001b[31m\u009b\x7f\""), std::string::npos)
      << t.out.str();
}

// Covers three sources of error text: a plain-text body, which becomes the message of an
// "internal" error, the fields of an error object, including its request ID, and an argument
// quoted back to the user. Escaping applies to these values and not to the finished output, so the
// line breaks before the hint and within globalUsage() survive.
TEST_F(EscapedOutputTest, ErrorLines) {
  const Case cases[] = {
      {"a 500 whose body is text with a screen clear and a title",
       {{"GET /v1/machines", 500, "oops \x1b[2J\x1b]0;pwned\x07 down"}},
       {"ls"},
       1,
       "",
       "skelvane: error internal: oops \\x1b[2J\\x1b]0;pwned\\a down\n"},
      {"an error object whose message holds controls",
       {{"GET /v1/machines", 409,
         R"({"error":{"code":"machine_not_running","message":"\u001b[2Jstopped\r",)"
         R"("requestId":"r\u009b1"}})"}},
       {"ls"},
       1,
       "",
       "skelvane: error machine_not_running: \\x1b[2Jstopped\\r [request r\\u009b1]\n"
       "hint: start it with `skelvane start <sandbox>`\n"},
      {"an argument repeated in a usage error",
       {},
       {"logout", "\x1b]0;pwned\x07"},
       2,
       "",
       "skelvane: logout takes no arguments (got \\x1b]0;pwned\\a)\n" + globalUsage()},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace skelvane
