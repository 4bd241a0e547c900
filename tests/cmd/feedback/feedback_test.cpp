#include "cmd/skelvane/feedback/feedback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "cmd/skelvane/frame/version.h"
#include "tests/api/scripted_server.h"
#include "tests/cmd/test_app.h"
#include "tests/e2e/temp_dir.h"

namespace skelvane {
namespace {

using testing::ScriptedServer;
using testing::TestApp;

const std::vector<std::string> kValid = {"feedback", "--type", "bug", "--component", "cli",
                                         "--title", "it broke"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string headerOf(const ScriptedServer::Seen& s, const std::string& name) {
  auto it = s.headers.find(name);
  return it == s.headers.end() ? "(none)" : it->second;
}

// Signed in with an API key to the fake service, which is the feedback service too.
struct FeedbackTest : ::testing::Test {
  ScriptedServer srv;
  sv::e2e::TempDir dir;
  TestApp t;

  FeedbackTest() {
    t.a.configDir = dir.path();
    t.signInTo(srv.url());
    t.env["SKELVANE_FEEDBACK_URL"] = srv.url() + "/v1/feedback";
  }

  // The body of the one report the service received.
  std::string report() {
    for (const auto& s : srv.seen())
      if (s.method == "POST" && s.target == "/v1/feedback") return s.body;
    return "(no report)";
  }

  void storeSignIn(const std::string& accessExpiresAt) {
    std::ofstream(dir.file("credentials.json"))
        << R"({"server":")" << srv.url() << R"(","accessToken":"a1","accessExpiresAt":")"
        << accessExpiresAt << R"(","refreshToken":"r1","refreshExpiresAt":"2030-01-01T00:00:00Z"})";
    t.env.erase("SKELVANE_API_KEY");
    t.env.erase("SKELVANE_SERVER");
  }
};

TEST(FeedbackUsage, TheTextAndWhereItShows) {
  const std::string& usage = feedbackUsage();
  EXPECT_EQ(usage.size(), 1338u);
  EXPECT_TRUE(usage.starts_with("usage: skelvane feedback --type T --component C --title TEXT "
                                "(--detail TEXT | --file PATH) [flags]\n\nReport a problem"));
  EXPECT_TRUE(usage.ends_with("\n  --json            print the result as JSON\n\nA failed or "
                              "unconfirmed submission prints a warning and exits 0: carry on\n"
                              "with your task and do not retry.\n"));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"feedback", "--help"}, 0, usage},
      {{"feedback", "-h"}, 0, usage},
      // The parser's line and the command's text as the flag set's help, then as the usage
      // error's help.
      {{"feedback", "--bogus"}, 2, "flag provided but not defined: -bogus\n" + usage + usage},
      {{"feedback", "--type"}, 2, "flag needs an argument: -type\n" + usage + usage},
      {{"feedback", "--json=maybe"},
       2,
       "invalid boolean value \"maybe\" for -json: parse error\n" + usage + usage},
      {{"feedback", "--type", "bug", "extra"},
       2,
       "skelvane: feedback takes no arguments (got extra)\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TestApp u;
    EXPECT_EQ(u.run(c.args), c.status);
    EXPECT_EQ(u.out.str(), "");
    EXPECT_EQ(u.err.str(), c.err);
  }
}

// A path that is a FIFO: reading it would wait for a writer for ever.
std::string makeFifo(const sv::e2e::TempDir& dir) {
  const std::string path = dir.file("pipe");
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  return path;
}

TEST_F(FeedbackTest, UsageErrorsComeInOrderAndSendNothing) {
  const std::string big = dir.file("big.log");
  std::ofstream(big) << std::string((256 << 10) + 1, 'x');
  const std::string binary = dir.file("core");
  std::ofstream(binary) << std::string("text\0more", 9);
  const std::string fifo = makeFifo(dir);
  const std::string missing = dir.file("missing.log");
  const std::string kType = "feedback: --type must be one of: bug, feature-request, friction, other";
  const std::string kComponent =
      "feedback: --component must be one of: cli, api, sandbox, dashboard, skills, docs, other";

  struct Case {
    std::vector<std::string> args;
    std::string msg;
  };
  const Case cases[] = {
      // The type comes first, before the title is looked at.
      {{"feedback"}, kType},
      {{"feedback", "--type", "Bug", "--component", "cli", "--title", "t", "--detail", "d"}, kType},
      {{"feedback", "--type", "bug"}, kComponent},
      {{"feedback", "--type", "bug", "--component", "CLI"}, kComponent},
      {{"feedback", "--type", "bug", "--component", "cli", "--severity", "low"},
       "feedback: --severity must be one of: blocker, major, minor"},
      {{"feedback", "--type", "bug", "--component", "cli", "--severity="},
       "feedback: --severity must be one of: blocker, major, minor"},
      {with(kValid, {"--detail", "d", "--file", big}), "feedback: give --detail or --file, not both"},
      // The file is read before the title is checked.
      {{"feedback", "--type", "bug", "--component", "cli", "--file", missing},
       "feedback: --file: stat " + missing + ": no such file or directory"},
      {with(kValid, {"--file", dir.path()}), "feedback: --file " + dir.path() + " is not a regular file"},
      {with(kValid, {"--file", fifo}), "feedback: --file " + fifo + " is not a regular file"},
      {with(kValid, {"--file", "/dev/null"}), "feedback: --file /dev/null is not a regular file"},
      {with(kValid, {"--file", big}),
       "feedback: --file " + big +
           " is 262145 bytes, more than 262144: the detail keeps 4000 characters, so trim it first"},
      {with(kValid, {"--file", binary}),
       "feedback: --file " + binary + " looks binary; the detail must be text"},
      {{"feedback", "--type", "bug", "--component", "cli", "--detail", "d"},
       "feedback: --title is required: a one-line summary"},
      {{"feedback", "--type", "bug", "--component", "cli", "--title", " \t ", "--detail", "d"},
       "feedback: --title is required: a one-line summary"},
      {kValid, "feedback: --detail (or --file) is required: what happened and what you expected"},
      {with(kValid, {"--detail", "\n  \n"}),
       "feedback: --detail (or --file) is required: what happened and what you expected"},
      {with(kValid, {"--detail", "", "--file", ""}),
       "feedback: --detail (or --file) is required: what happened and what you expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TestApp u;
    u.a.configDir = dir.path();
    u.env = t.env;
    EXPECT_EQ(u.run(c.args), 2);
    EXPECT_EQ(u.out.str(), "");
    EXPECT_EQ(u.err.str(), "skelvane: " + c.msg + "\n" + feedbackUsage());
  }
  EXPECT_TRUE(srv.seen().empty());
}

TEST_F(FeedbackTest, ADetailFileUpToTheCapIsTheDetail) {
  const std::string full = dir.file("full.log");
  std::string content = "start\n" + std::string((256 << 10) - 10, 'x') + "\nend";
  ASSERT_EQ(content.size(), 256u << 10);
  std::ofstream(full) << content;
  auto read = readFeedbackFile(full);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, content);

  srv.answer("GET /v1/me", 200, R"({"userId":7,"login":"bob"})");
  srv.answer("POST /v1/feedback", 200, R"({"id":"fb_1","status":"received"})");
  EXPECT_EQ(t.run(with(kValid, {"--file", full})), 0) << t.err.str();
  // The detail keeps its start and its end.
  EXPECT_NE(report().find(R"("detail":"start\n)" + std::string(2386, 'x') + "…[truncated]…" +
                          std::string(1591, 'x') + R"(\nend")"),
            std::string::npos)
      << report().substr(0, 200);
}

TEST_F(FeedbackTest, TheReportAsSent) {
  srv.answer("GET /v1/me", 200, R"({"userId":42,"login":"alice","admin":false})");
  srv.answer("POST /v1/feedback", 200, R"({"id":"fb_1","status":"received"})");
  EXPECT_EQ(t.run({"feedback", "--type", "feature-request", "--component", "sandbox", "--severity",
                   "blocker", "--title", "  create <hangs> & fails  ", "--detail",
                   "ran as /home/alice with API_KEY=abcd1234 from 8.8.8.8", "--area", "create",
                   "--command", "skelvane create --name box", "--error",
                   "Authorization: Bearer abcdefgh1234", "--expected", "a sandbox", "--workaround",
                   "mail ops@example.com", "--doc", "docs/create.md", "--sandbox", "box"}),
            0)
      << t.err.str();
  EXPECT_EQ(t.out.str(), "feedback submitted (id fb_1), thank you\n");
  EXPECT_EQ(t.err.str(), "");
  EXPECT_EQ(report(),
            std::string(R"({"type":"feature-request","component":"sandbox","severity":"blocker",)") +
                R"("title":"create \u003changs\u003e \u0026 fails",)" +
                R"("detail":"ran as ~ with API_KEY=[REDACTED] from [REDACTED_IP]",)" +
                R"("area":"create","command":"skelvane create --name box",)" +
                R"("error":"Authorization: Bearer [REDACTED]","expected":"a sandbox",)" +
                R"("workaround":"mail [REDACTED_EMAIL]","doc_ref":"docs/create.md",)" +
                R"("sandbox":"box","client_version":")" + kVersion + R"(","os":")" + kOS + "/" +
                kArch + R"(","server":")" + srv.url() +
                R"(","reporter_login":"alice","reporter_id":42})");

  const auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(headerOf(seen[0], "X-API-Key"), "svk_test");
  // The feedback service gets no credentials.
  const auto& post = seen[1];
  EXPECT_EQ(headerOf(post, "Content-Type"), "application/json");
  EXPECT_EQ(headerOf(post, "User-Agent"), std::string("skelvane-cli/") + kVersion);
  EXPECT_EQ(headerOf(post, "X-API-Key"), "(none)");
  EXPECT_EQ(headerOf(post, "Authorization"), "(none)");
}

TEST_F(FeedbackTest, OptionalKeysAndTheReporterAreLeftOutWhenEmpty) {
  // No sign-in at all: no identity call.
  t.env.erase("SKELVANE_API_KEY");
  srv.answer("POST /v1/feedback", 200, R"({"id":"fb_2"})");
  EXPECT_EQ(t.run(with(kValid, {"--detail", "d", "--area", "  ", "--json"})), 0) << t.err.str();
  EXPECT_EQ(report(), std::string(R"({"type":"bug","component":"cli","severity":"minor",)") +
                          R"("title":"it broke","detail":"d","client_version":")" + kVersion +
                          R"(","os":")" + kOS + "/" + kArch + R"(","server":")" + srv.url() +
                          R"("})");
  EXPECT_EQ(t.out.str(), "{\n  \"status\": \"received\",\n  \"id\": \"fb_2\"\n}\n");
}

TEST_F(FeedbackTest, KeysAndPasswordsStayOutOfEveryField) {
  t.env.erase("SKELVANE_API_KEY");
  t.env["SKELVANE_SERVER"] = "https://ops:hunter2@sandbox.example.net";
  const std::string file = dir.file("session.log");
  std::ofstream(file) << "loaded\n-----BEGIN OPENSSH PRIVATE KEY-----\n"
                         "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
                         "-----END OPENSSH PRIVATE KEY-----\nand failed\n";
  srv.answer("POST /v1/feedback", 200, R"({"id":"fb_6"})");
  EXPECT_EQ(t.run(with(kValid, {"--file", file, "--command", "redis-cli -u redis://:pw@cache",
                                "--error", "PASSWORD: \"quoted pass\" refused"})),
            0)
      << t.err.str();
  EXPECT_EQ(report(),
            std::string(R"({"type":"bug","component":"cli","severity":"minor",)") +
                R"("title":"it broke","detail":"loaded\n[REDACTED_PRIVATE_KEY]\nand failed",)" +
                R"("command":"redis-cli -u redis://[REDACTED]@cache",)" +
                R"("error":"PASSWORD: [REDACTED] refused","client_version":")" + kVersion +
                R"(","os":")" + kOS + "/" + kArch +
                R"(","server":"https://[REDACTED]@sandbox.example.net"})");
}

TEST_F(FeedbackTest, ReporterRules) {
  struct Case {
    const char* name;
    std::string accessExpiresAt;  // empty: the API key
    std::string meAnswer;         // empty: no identity call expected
    int meStatus;
    std::string reporter;         // the report's reporter keys
  };
  // The test clock stands at 2026-06-09T10:13:20Z.
  const Case cases[] = {
      {"API key", "", R"({"userId":42,"login":"alice"})", 200,
       R"(,"reporter_login":"alice","reporter_id":42})"},
      {"token valid for a minute", "2026-06-09T10:14:20Z", R"({"userId":43,"login":"bob"})", 200,
       R"(,"reporter_login":"bob","reporter_id":43})"},
      // No refresh for the sake of a report: it goes without an identity.
      {"token expiring in 20 s", "2026-06-09T10:13:40Z", "", 0, "}"},
      {"token expired", "2026-06-09T10:00:00Z", "", 0, "}"},
      {"login holding an address", "", R"({"userId":44,"login":"carol@example.com"})", 200,
       R"(,"reporter_id":44})"},
      {"login like a key", "", R"({"userId":45,"login":"sk-abcdefghijklmnopqrst"})", 200,
       R"(,"reporter_id":45})"},
      {"identity refused", "", R"({"error":{"code":"unauthenticated","message":"no"}})", 401,
       "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer s;
    sv::e2e::TempDir d;
    TestApp u;
    u.a.configDir = d.path();
    u.env["SKELVANE_FEEDBACK_URL"] = s.url() + "/v1/feedback";
    if (c.accessExpiresAt.empty()) {
      u.signInTo(s.url());
    } else {
      std::ofstream(d.file("credentials.json"))
          << R"({"server":")" << s.url() << R"(","accessToken":"a1","accessExpiresAt":")"
          << c.accessExpiresAt
          << R"(","refreshToken":"r1","refreshExpiresAt":"2030-01-01T00:00:00Z"})";
    }
    if (!c.meAnswer.empty()) s.answer("GET /v1/me", c.meStatus, c.meAnswer);
    s.answer("POST /v1/feedback", 200, R"({"id":"fb_3"})");
    EXPECT_EQ(u.run(with(kValid, {"--detail", "d"})), 0) << u.err.str();
    EXPECT_EQ(u.out.str(), "feedback submitted (id fb_3), thank you\n");
    std::string body;
    for (const auto& seen : s.seen())
      if (seen.target == "/v1/feedback") body = seen.body;
    const std::string server = R"("server":")" + s.url() + R"(")";
    EXPECT_TRUE(body.ends_with(server + c.reporter)) << body;
  }
}

TEST_F(FeedbackTest, AnUnreadableSignInMakesTheReportAnonymous) {
  std::ofstream(dir.file("credentials.json")) << "{not json";
  t.env.erase("SKELVANE_API_KEY");
  srv.answer("POST /v1/feedback", 200, R"({"id":"fb_4"})");
  EXPECT_EQ(t.run(with(kValid, {"--detail", "d"})), 0) << t.err.str();
  EXPECT_TRUE(report().ends_with(R"("server":")" + srv.url() + R"("})")) << report();
}

TEST_F(FeedbackTest, ASlowIdentityLookupIsGivenUp) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  srv.answer("GET /v1/me", {200, R"({"userId":42,"login":"alice"})", [released] { released.wait(); }});
  srv.answer("POST /v1/feedback", 200, R"({"id":"fb_5"})");
  sv::Context ctx;
  const sv::Error e =
      feedback(t.a, ctx, {"--type", "bug", "--component", "cli", "--title", "t", "--detail", "d"},
               {.identity = std::chrono::milliseconds(200)});
  release.set_value();
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(t.out.str(), "feedback submitted (id fb_5), thank you\n");
  EXPECT_TRUE(report().ends_with(R"("server":")" + srv.url() + R"("})")) << report();
}

feedbackReport aReport() {
  feedbackReport r;
  r.Type = "bug";
  r.Component = "cli";
  r.Severity = "minor";
  r.Title = "t";
  r.Detail = "d";
  return r;
}

TEST_F(FeedbackTest, TheServicesAnswers) {
  const std::string url = srv.url() + "/v1/feedback";
  struct Case {
    int status;
    std::string body;
    feedbackResult want;
  };
  const Case cases[] = {
      {200, R"({"id":"fb_7","status":"received"})", {"received", "fb_7", ""}},
      {200, R"({"ID":"fb_8"})", {"received", "fb_8", ""}},
      {200, R"({"Id":"fb_9","id":"fb_10"})", {"received", "fb_10", ""}},
      {200, "{}", {"error", "", url + " answered without a report id"}},
      {200, R"({"id":""})", {"error", "", url + " answered without a report id"}},
      {200, R"({"id":7})", {"error", "", url + " answered without a report id"}},
      {200, "recorded", {"error", "", url + " answered without a report id"}},
      // Only the first 64 KiB of an answer are read.
      {200, R"({"pad":")" + std::string(64 << 10, 'x') + R"(","id":"fb_11"})",
       {"error", "", url + " answered without a report id"}},
      {201, R"({"id":"fb_12"})", {"received", "fb_12", ""}},
      {204, "", {"error", "", url + " answered without a report id"}},
      {400, R"({"status":"error","error":"title is required"})", {"error", "", "title is required"}},
      {422, R"({"ERROR":"too long"})", {"error", "", "too long"}},
      {503, "", {"error", "", "503 Service Unavailable"}},
      {502, "<html>bad gateway</html>", {"error", "", "502 Bad Gateway"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    srv.answer("POST /v1/feedback", c.status, c.body);
    sv::Context ctx;
    const feedbackResult got = submitFeedback(t.a, ctx, aReport());
    EXPECT_EQ(got.Status, c.want.Status);
    EXPECT_EQ(got.ID, c.want.ID);
    EXPECT_EQ(got.Error, c.want.Error);
  }
}

TEST_F(FeedbackTest, EveryFailureAfterValidationIsAWarningAndSuccess) {
  srv.always("GET /v1/me", 200, R"({"userId":42,"login":"alice"})");
  // Where a server listened a moment ago: nothing answers there now.
  std::string deadServer;
  {
    ScriptedServer gone;
    deadServer = gone.url();
  }
  const std::string dead = deadServer + "/v1/feedback";
  struct Case {
    std::string endpoint;
    std::string answer;  // empty: no answer scripted
    bool json;
    std::string out, err;
  };
  const Case cases[] = {
      {" " + srv.url() + "/v1/feedback\n", R"({})", false, "",
       "warning: feedback not submitted (" + srv.url() +
           "/v1/feedback answered without a report id); carry on with your task, do not retry\n"},
      {srv.url() + "/v1/feedback", R"({})", true,
       "{\n  \"status\": \"error\",\n  \"error\": \"" + srv.url() +
           "/v1/feedback answered without a report id\"\n}\n",
       ""},
      {dead, "", false, "",
       "warning: feedback not submitted (network error: Post \"" + dead +
           "\": could not connect to " + deadServer.substr(7) +
           "); carry on with your task, do not retry\n"},
      {"not a url", "", true,
       "{\n  \"status\": \"error\",\n  \"error\": \"invalid feedback URL \\\"not a url\\\": "
       "unsupported protocol scheme \\\"\\\"\"\n}\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    if (!c.answer.empty()) srv.answer("POST /v1/feedback", 200, c.answer);
    TestApp u;
    u.a.configDir = dir.path();
    u.env = t.env;
    u.env["SKELVANE_FEEDBACK_URL"] = c.endpoint;
    auto args = with(kValid, {"--detail", "d"});
    if (c.json) args.push_back("--json");
    EXPECT_EQ(u.run(args), 0);
    EXPECT_EQ(u.out.str(), c.out);
    EXPECT_EQ(u.err.str(), c.err);
  }
}

TEST_F(FeedbackTest, NoAnswerInTimeIsUnconfirmed) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  srv.answer("GET /v1/me", 200, R"({"userId":42,"login":"alice"})");
  srv.answer("POST /v1/feedback", {200, R"({"id":"fb_6"})", [released] { released.wait(); }});
  sv::Context ctx;
  const sv::Error e = feedback(
      t.a, ctx, {"--type", "bug", "--component", "cli", "--title", "t", "--detail", "d", "--json"},
      {.submit = std::chrono::milliseconds(300)});
  release.set_value();
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(t.out.str(),
            "{\n  \"status\": \"unconfirmed\",\n  \"error\": \"no answer after 300ms; the report "
            "may have been recorded anyway\"\n}\n");
}

}  // namespace
}  // namespace skelvane
