#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/skelvane/frame/help.h"
#include "tests/cmd/service_json.h"
#include "tests/cmd/service_test.h"

namespace skelvane {
namespace {

using namespace std::chrono_literals;

const std::string kExec = "POST /v1/machines/box/exec";

using testing::apiErrorJSON;
using testing::machineJSON;
using testing::machineListJSON;

// An answer of the exec call; extra is spliced in before the closing brace.
std::string result(const std::string& out, const std::string& err, int64_t code,
                   const std::string& extra = "") {
  return R"({"stdout":")" + out + R"(","stderr":")" + err + R"(","exitCode":)" +
         std::to_string(code) + extra + "}";
}

const std::string kExecHelp =
    "Usage of exec:\n"
    "  -ca-cert string\n"
    "    \textra CA certificate file (PEM)\n"
    "  -cwd string\n"
    "    \tworking directory (default: HOME, /data/home)\n"
    "  -env value\n"
    "    \tK=V environment variable (repeatable)\n"
    "  -insecure-skip-verify\n"
    "    \tskip TLS verification (development only)\n"
    "  -server string\n"
    "    \tAPI server URL\n"
    "  -stdin\n"
    "    \tsend standard input (at most 1 MiB) to the command\n"
    "  -timeout int\n"
    "    \tseconds before the command is killed (default 60, max 600)\n";

struct ExecTest : testing::ServiceTest {
  std::istringstream in;

  ExecTest() { t.a.stdin_ = &in; }
};

// The checks come in a fixed order, all before any request and before standard input is read.
TEST_F(ExecTest, WrongUseIsRefusedBeforeAnythingIsSent) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"exec"}, "skelvane: exec: missing sandbox ID or name\n"},
      {{"exec", "--stdin", "--timeout", "601"}, "skelvane: exec: missing sandbox ID or name\n"},
      {{"exec", "--", "--"},
       "skelvane: exec: missing command (skelvane exec <sandbox> -- <cmd...>)\n"},
      {{"exec", "box"}, "skelvane: exec: missing command (skelvane exec <sandbox> -- <cmd...>)\n"},
      {{"exec", "box", "--stdin", "--timeout=-1", "--"},
       "skelvane: exec: missing command (skelvane exec <sandbox> -- <cmd...>)\n"},
      {{"exec", "box", "--timeout", "601", "--", "ls"},
       "skelvane: exec: --timeout must be 1-600\n"},
      {{"exec", "--stdin", "box", "--timeout=-1", "ls"},
       "skelvane: exec: --timeout must be 1-600\n"},
      {{"exec", "box", "--env", "=x", "--", "env"},
       "invalid value \"=x\" for flag -env: want K=V, got \"=x\"\n" + kExecHelp},
      {{"exec", "box", "--env", "A", "--", "env"},
       "invalid value \"A\" for flag -env: want K=V, got \"A\"\n" + kExecHelp},
      {{"exec", "box", "--timeout", "1m", "--", "ls"},
       "invalid value \"1m\" for flag -timeout: parse error\n" + kExecHelp},
      {{"exec", "--bogus", "box", "ls"}, "flag provided but not defined: -bogus\n" + kExecHelp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::istringstream input(std::string(3 << 20, 'x'));
    auto r = runFresh(c.args, &input);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err + globalUsage());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(input.tellg(), 0) << "standard input was read";
  }
  EXPECT_EQ(requests(), std::vector<std::string>{});
}

TEST_F(ExecTest, TheRequestCarriesTheWordsAndFlags) {
  const struct {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"exec", "box", "--", "ls", "-la"}, R"({"cmd":"ls -la"})"},
      // The local shell's quotes are gone: the words are joined as they came.
      {{"exec", "box", "--", "sh", "-c", "echo hi"}, R"({"cmd":"sh -c echo hi"})"},
      {{"exec", "box", "echo", "$HOME|wc -c"}, R"({"cmd":"echo $HOME|wc -c"})"},
      {{"exec", "box", "--cwd", "/tmp", "--", "pwd"}, R"({"cmd":"pwd","cwd":"/tmp"})"},
      {{"exec", "--cwd", "/tmp", "box", "--", "pwd"}, R"({"cmd":"pwd","cwd":"/tmp"})"},
      {{"exec", "box", "pwd", "--cwd=/tmp"}, R"({"cmd":"pwd","cwd":"/tmp"})"},
      // After the double dash every word is the command's, flags of ours included.
      {{"exec", "box", "--", "grep", "--cwd", "-x"}, R"({"cmd":"grep --cwd -x"})"},
      {{"exec", "box", "--env", "A=1", "--env", "A=2", "--env", "B=", "--env", "C=x=y", "--",
        "env"},
       R"({"cmd":"env","envs":{"A":"2","B":"","C":"x=y"}})"},
      {{"exec", "box", "--timeout", "600", "--", "sleep", "1"},
       R"({"cmd":"sleep 1","timeoutSeconds":600})"},
      {{"exec", "box", "--timeout", "0", "--", "true"}, R"({"cmd":"true"})"},
      {{"exec", "box", "--stdin=false", "--", "cat"}, R"({"cmd":"cat"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    srv.answer(kExec, 200, result("", "", 0));
    const size_t before = srv.seen().size();
    std::istringstream input("never read");
    auto r = runFresh(c.args, &input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(input.tellg(), 0);
    auto seen = srv.seen();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method + " " + seen.back().target, kExec);
    EXPECT_EQ(seen.back().body, c.body);
  }
}

TEST_F(ExecTest, StandardInputOfExactlyOneMiBIsSentWhole) {
  std::string data;
  for (size_t i = 0; data.size() < (1u << 20); ++i) data += static_cast<char>(' ' + i % 95);
  data.back() = '\n';
  in.str(data);
  srv.answer(kExec, 200, result("", "", 0));
  EXPECT_EQ(t.run({"exec", "--stdin", "box", "--", "wc", "-c"}), 0) << t.err.str();
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  auto body = nlohmann::json::parse(seen[0].body);
  EXPECT_EQ(body["cmd"], "wc -c");
  EXPECT_EQ(body["stdin"].get<std::string>(), data);
}

TEST_F(ExecTest, OneByteMoreThanOneMiBOfInputSendsNothing) {
  in.str(std::string((1 << 20) + 1, 'x'));
  EXPECT_EQ(t.run({"exec", "--stdin", "box", "--", "cat"}), 1);
  EXPECT_EQ(t.err.str(), "skelvane: stdin is larger than 1048576 bytes\n");
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(requests(), std::vector<std::string>{});
}

// Without an input stream of the app's own the process's standard input is read, and its
// failure is the command's.
TEST_F(ExecTest, AnUnreadableStandardInputSendsNothing) {
  t.a.stdin_ = nullptr;
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  const int dir = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(dup2(dir, 0), 0);
  close(dir);
  const int status = t.run({"exec", "--stdin", "box", "--", "cat"});
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(t.err.str(), "skelvane: read stdin: read /dev/stdin: is a directory\n");
  EXPECT_EQ(requests(), std::vector<std::string>{});
}

// The command's bytes are written as they came, never escaped for the terminal: control
// characters, escape sequences, NUL and text without a final line feed.
TEST_F(ExecTest, OutputIsWrittenByteForByte) {
  // Every code point up to U+00FF, escaped on the wire as a JSON encoder writes them.
  std::string wire, want;
  for (int c = 0; c < 256; ++c) {
    if (c == '"' || c == '\\') {
      wire += '\\';
      wire += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      wire += fmt::format("\\u{:04x}", c);
    } else {
      wire += static_cast<char>(c);
    }
    if (c < 0x80) {
      want += static_cast<char>(c);
    } else {
      want += static_cast<char>(0xc0 | (c >> 6));
      want += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  // And bytes of every multi-byte form as they are, raw.
  wire += "é中😀";
  want += "é中😀";
  srv.answer(kExec, 200, result(wire, "\\u001b[31mred\\u001b[0m\\u0000 no line feed", 0));
  EXPECT_EQ(t.run({"exec", "box", "--", "cat", "/bin/true"}), 0);
  EXPECT_EQ(t.out.str(), want);
  static const char kErr[] = "\x1b[31mred\x1b[0m\0 no line feed";
  EXPECT_EQ(t.err.str(), std::string(kErr, sizeof kErr - 1));
}

TEST_F(ExecTest, TruncationAndTimeOutAreNotedAfterTheOutput) {
  const struct {
    std::vector<std::string> args;
    std::string extra;
    std::string notes;
  } cases[] = {
      {{"exec", "box", "--", "yes"},
       R"(,"truncated":true)",
       "skelvane: output truncated (each stream keeps its first 1048576 bytes)\n"},
      // Without --timeout the service's default is the limit that was reached.
      {{"exec", "box", "--", "sleep", "90"},
       R"(,"timedOut":true,"signal":"KILL")",
       "skelvane: command timed out after 60s and was killed\n"},
      {{"exec", "box", "--timeout", "5", "--", "yes"},
       R"(,"truncated":true,"timedOut":true)",
       "skelvane: output truncated (each stream keeps its first 1048576 bytes)\n"
       "skelvane: command timed out after 5s and was killed\n"},
      {{"exec", "box", "--", "true"}, R"(,"truncated":false,"timedOut":false,"signal":"")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    srv.answer(kExec, 200, result("y\\n", "err\\n", 137, c.extra));
    auto r = runFresh(c.args);
    EXPECT_EQ(r.status, 137);
    EXPECT_EQ(r.out, "y\n");
    EXPECT_EQ(r.err, "err\n" + c.notes);
  }
}

TEST_F(ExecTest, TheRemoteExitStatusIsTheProcesss) {
  for (int code : {0, 1, 3, 255}) {
    SCOPED_TRACE(code);
    srv.answer(kExec, 200, result(code ? "partial\\n" : "", "", code));
    auto r = runFresh({"exec", "box", "--", "exit", std::to_string(code)});
    EXPECT_EQ(r.status, code);
    EXPECT_EQ(r.out, code ? "partial\n" : "");
    // A failing command is no error of ours: nothing is added.
    EXPECT_EQ(r.err, "");
  }
}

// The process can only exit 0 to 255; a code outside that range must not wrap to success.
TEST_F(ExecTest, AnExitCodeOutsideTheProcessRangeIsFailure255) {
  for (int64_t code : {int64_t{256}, int64_t{512}, int64_t{-256}, int64_t{1} << 31,
                       int64_t{1} << 32, int64_t{-1}}) {
    SCOPED_TRACE(code);
    srv.answer(kExec, 200, result("out\\n", "", code));
    auto r = runFresh({"exec", "box", "--", "false"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "");
  }
}

// A reference the service does not know is looked up in the list and asked for by its ID.
TEST_F(ExecTest, AnUnknownReferenceIsLookedUpAndRunByID) {
  srv.answer("POST /v1/machines/web/exec", 404, apiErrorJSON("not_found", "no sandbox web"));
  srv.answer("GET /v1/machines", 200,
             machineListJSON(
                 {machineJSON("m_db", "db", "running"), machineJSON("m_webb", "web", "running")}));
  srv.answer("POST /v1/machines/m_webb/exec", 200, result("hi\\n", "", 0));
  EXPECT_EQ(t.run({"exec", "web", "--", "echo", "hi"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), "hi\n");
  EXPECT_EQ(requests(), (std::vector<std::string>{"POST /v1/machines/web/exec", "GET /v1/machines",
                                                  "POST /v1/machines/m_webb/exec"}));
  // The same request both times.
  auto seen = srv.seen();
  EXPECT_EQ(seen[0].body, R"({"cmd":"echo hi"})");
  EXPECT_EQ(seen[2].body, seen[0].body);
}

// A reference that is neither an ID nor a plain name never goes into a path.
TEST_F(ExecTest, AReferenceOfAnotherShapeGoesStraightToTheList) {
  srv.answer("GET /v1/machines", 200,
             machineListJSON({machineJSON("m_web", "Web Server", "running")}));
  srv.answer("POST /v1/machines/m_web/exec", 200, result("", "", 0));
  EXPECT_EQ(t.run({"exec", "Web Server", "--", "true"}), 0) << t.err.str();
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"GET /v1/machines", "POST /v1/machines/m_web/exec"}));
}

TEST_F(ExecTest, LookupFailures) {
  const struct {
    std::string ref;
    int listStatus;
    std::string listBody;
    std::string err;
  } cases[] = {
      {"web", 403, apiErrorJSON("permission_denied", "machines:read needed"),
       "skelvane: no sandbox with ID or name \"web\" (the API key cannot list sandboxes to look "
       "the name up)\n"},
      {"Web", 403, apiErrorJSON("permission_denied", "machines:read needed"),
       "skelvane: no sandbox with ID or name \"Web\" (the API key cannot list sandboxes to look "
       "the name up)\n"},
      {"web", 500, apiErrorJSON("internal", "listing broke"),
       "skelvane: error internal: listing broke\n"},
      {"web", 200, machineListJSON({machineJSON("m_db", "db", "running")}),
       "skelvane: no sandbox with ID or name \"web\"\n"},
      {"web", 200, machineListJSON({machineJSON("m_web", "web", "stopped")}),
       "skelvane: sandbox web is stopped; run `skelvane start web`\n"},
      {"Web", 200, machineListJSON({machineJSON("m_web", "Web", "suspended")}),
       "skelvane: sandbox Web is paused; run `skelvane start Web`\n"},
      // Listed under the very ID the service did not find: its answer stands.
      {"m_gone", 200, machineListJSON({machineJSON("m_gone", "gone", "running")}),
       "skelvane: error not_found: no sandbox\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref + " " + c.listBody);
    if (c.ref == "web" || c.ref == "m_gone")
      srv.answer("POST /v1/machines/" + c.ref + "/exec", 404,
                 apiErrorJSON("not_found", "no sandbox"));
    srv.answer("GET /v1/machines", c.listStatus, c.listBody);
    auto r = runFresh({"exec", c.ref, "--", "true"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// A sandbox that is not running is named with its state and the command that starts it,
// when it can be looked up; otherwise the service's own refusal is shown.
TEST_F(ExecTest, NotRunning) {
  const std::string refusal = apiErrorJSON("machine_not_running", "sandbox is not running");
  const struct {
    int getStatus;
    std::string getBody;
    std::string err;
  } cases[] = {
      {200, machineJSON("m_box", "box", "stopped"),
       "skelvane: sandbox box is stopped; run `skelvane start box`\n"},
      {200, machineJSON("m_box", "box", "suspended"),
       "skelvane: sandbox box is paused; run `skelvane start box`\n"},
      // It runs by the time it is looked at: the refusal stands, with its hint.
      {200, machineJSON("m_box", "box", "running"),
       "skelvane: error machine_not_running: sandbox is not running\n"
       "hint: start it with `skelvane start <sandbox>`\n"},
      {500, apiErrorJSON("internal", "boom"),
       "skelvane: error machine_not_running: sandbox is not running\n"
       "hint: start it with `skelvane start <sandbox>`\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.getBody);
    srv.answer(kExec, 409, refusal);
    srv.answer("GET /v1/machines/box", c.getStatus, c.getBody);
    auto r = runFresh({"exec", "box", "--", "true"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(ExecTest, OtherServiceErrorsAreShownAsTheyCame) {
  srv.answer(kExec, 403, apiErrorJSON("insufficient_scope", "exec needed"));
  EXPECT_EQ(t.run({"exec", "box", "--", "true"}), 1);
  EXPECT_EQ(t.err.str(),
            "skelvane: error insufficient_scope: exec needed\n"
            "hint: this API key lacks the scope; create a key with the scope it needs "
            "(`skelvane keys create --scope ...`)\n");
  EXPECT_EQ(requests(), std::vector<std::string>{kExec});
}

// The answer comes only when the command has ended, so the request may take longer than the
// program's usual limit: the command's own limit is added to it. The service here holds the
// answer three times the usual limit (shrunk to half a second), far below the exec limit.
TEST_F(ExecTest, TheRequestMayOutlastTheUsualLimit) {
  t.a.httpTimeout = 500ms;
  srv.answer(kExec, {200, result("done", "", 0), [] { std::this_thread::sleep_for(1500ms); }});
  EXPECT_EQ(t.run({"exec", "box", "--timeout", "20", "--", "sleep", "1"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), "done");
}

// A held answer ends the request at the command's limit plus the usual one.
TEST_F(ExecTest, AnAnswerThatNeverComesEndsTheRequest) {
  t.a.httpTimeout = 200ms;
  auto released = std::make_shared<std::atomic<bool>>(false);
  srv.answer(kExec, {200, result("", "", 0), [released] {
                       for (int i = 0; i < 3000 && !*released; ++i)
                         std::this_thread::sleep_for(10ms);
                     }});
  EXPECT_EQ(t.run({"exec", "box", "--timeout", "1", "--", "sleep", "9"}), 1);
  *released = true;
  EXPECT_EQ(t.err.str(), "skelvane: Post \"" + srv.url() +
                             "/v1/machines/box/exec\": request timed out after 1200ms\n");
  EXPECT_EQ(t.out.str(), "");
}

}  // namespace
}  // namespace skelvane
