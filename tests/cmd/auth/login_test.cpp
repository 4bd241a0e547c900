/*
 * Tests sign-in, sign-out and `whoami` from the command line down to the stored credentials file.
 * The fixture runs a fake service with scripted answers for each path and replaces the clock, the
 * waiting and the browser opener, so device-code polling takes no real time. For the browser flow,
 * a thread plays the browser: it takes the redirect address and state from the opened URL and
 * calls back to the client's own listener. The tests then compare the output, the recorded waits
 * and URLs, the requests the service saw and the exact bytes of the file.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "cmd/skelvane/auth/auth.h"
#include "cmd/skelvane/auth/browser_login.h"
#include "tests/api/fake_server.h"
#include "tests/cmd/test_app.h"
#include "tests/e2e/temp_dir.h"
#include "tests/read_file.h"

namespace skelvane {
namespace {

using sv::testutil::readFile;
using namespace std::chrono_literals;
using testing::FakeServer;
using testing::TestApp;

// The fake clock starts here and moves on by the waits that were asked for.
const int64_t kStart = 1781000000;

// Answers written from the service's key tables.
const char* kDeviceStart =
    R"({"deviceCode":"dc-1","userCode":"WXYZ-1234","verificationUri":"https://example.test/device",)"
    R"("interval":5,"expiresIn":600})";
// storedCredentials repeats these values in the layout of the file, so the two have to change
// together.
const char* kTokens = R"({"accessToken":"a1","accessExpiresAt":"2030-01-01T00:00:00Z",)"
                      R"("refreshToken":"r1","refreshExpiresAt":"2030-02-01T00:00:00Z"})";
// User 42 with login "ada" is where the "as ada (user 42)" in the expected output comes from.
const char* kMe =
    R"({"userId":42,"login":"ada","name":"Ada L","admin":false,"inviteRequired":false,)"
    R"("activated":true})";

// The fixed request ID is what shows up as "[request req_1]" in the client's messages. Neither
// argument is escaped.
std::string errorBody(const std::string& code, const std::string& msg) {
  return R"({"error":{"code":")" + code + R"(","message":")" + msg + R"(","requestId":"req_1"}})";
}

// Decodes a query value: "+" becomes a space and "%2F" becomes "/". A "%" without two characters
// after it is copied as it is, and one followed by something other than hex digits makes std::stoi
// throw.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      // Skips the two digits; the loop's own step skips the "%".
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// The query of a URL as ordered key and value pairs.
std::vector<std::pair<std::string, std::string>> queryOf(const std::string& url) {
  // Expects a "?" in the URL and a "=" in each pair. Just the values are decoded, and the order of
  // the pairs is kept so that a test can check it.
  std::vector<std::pair<std::string, std::string>> q;
  std::string_view rest = std::string_view(url).substr(url.find('?') + 1);
  while (!rest.empty()) {
    std::string_view kv = rest.substr(0, rest.find('&'));
    // The last pair has no "&" behind it, so its size plus one would run past the end; the minimum
    // empties `rest` exactly and ends the loop.
    rest.remove_prefix(std::min(rest.size(), kv.size() + 1));
    size_t eq = kv.find('=');
    q.emplace_back(std::string(kv.substr(0, eq)), percentDecode(kv.substr(eq + 1)));
  }
  return q;
}

// The first pair with the key wins. A missing key and an empty value both give an empty string,
// and one test uses that to recognize an attempt without an invite.
std::string queryValue(const std::string& url, const std::string& key) {
  for (const auto& [k, v] : queryOf(url))
    if (k == key) return v;
  return "";
}

// An unpadded base64url digest worked out apart from the client's own codeChallenge, so the
// browser test does not check that function against itself.
std::string base64URLSHA256(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (size_t i = 0; i < sizeof d; i += 3) {
    // Packs three bytes into 24 bits, with zeros for bytes beyond the end. The digest has 32
    // bytes, so the last group, at i = 30, holds two.
    uint32_t v =
        d[i] << 16 | (i + 1 < sizeof d ? d[i + 1] << 8 : 0) | (i + 2 < sizeof d ? d[i + 2] : 0);
    // A full group gives 3 * 4 / 3 + 1 = 5, cut to 4 characters; the last gives 2 * 4 / 3 + 1 = 3.
    // Ten full groups and that one make 43 characters without padding.
    size_t chars = std::min<size_t>(4, (sizeof d - i) * 4 / 3 + 1);
    // Takes six bits at a time from the top: the shifts are 18, 12, 6 and 0.
    for (size_t k = 0; k < chars; k++) out += abc[(v >> (18 - 6 * k)) & 63];
  }
  return out;
}

// A running sign-in against a fake service, with the waits, the clock, the browser and the
// invite prompt all recorded.
struct LoginTest : ::testing::Test {
  struct Answer {
    int status;
    std::string body;
  };

  FakeServer srv;
  sv::e2e::TempDir dir;
  TestApp t;
  // Guards `answers` and `served`, which the service's handler uses while it works on a request
  // and which a test may change through answer().
  std::mutex mu;
  std::map<std::string, std::vector<Answer>> answers;  // by path; the last one repeats
  // Requests answered so far for each path. Setting a new list does not reset the count: after one
  // request to a path, a new list of two answers would start at its second one. Tests that set a
  // path again use lists of one, where this makes no difference.
  std::map<std::string, size_t> served;
  // Waits the client asked for, in order. No time is really spent on them.
  std::vector<std::chrono::nanoseconds> sleeps;
  // The sum of those waits, read by the clock below.
  std::chrono::nanoseconds elapsed{0};
  // URLs handed to the opener, both sign-in start pages and device verification pages.
  std::vector<std::string> opened;
  std::vector<std::string> prompts;
  // Acts as the browser for URLs of the sign-in start page, on a thread of its own.
  std::function<void(const std::string&)> browser;
  // A test that joins these itself must also clear the vector, since TearDown joins whatever is
  // left and a thread cannot be joined twice.
  std::vector<std::thread> browsing;
  // Runs before the fake service answers, outside its lock.
  std::function<void(const httplib::Request&)> before;

  void SetUp() override {
    t.a.configDir = dir.path();
    t.env["SKELVANE_SERVER"] = srv.url();
    // Time moves only through the sleep below, in whole seconds, so the expiry of a device code
    // depends on the polls and not on how fast the test runs.
    t.a.now = [this] {
      return sv::Time::unix(
          kStart + std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0);
    };
    // Returns at once and reports success; the context is ignored. Waiting and the clock have to
    // share `elapsed`, or a client that polls until a code expires would never see it expire.
    t.a.sleep = [this](const sv::Context&, std::chrono::nanoseconds d) {
      sleeps.push_back(d);
      elapsed += d;
      return sv::Error();
    };
    t.a.openBrowser = [this](const std::string& url) {
      opened.push_back(url);
      // Device verification pages are recorded but start no browser thread; the start page is told
      // apart by its path and query.
      if (browser && url.find("/auth/cli/start?") != std::string::npos) {
        browsing.emplace_back(browser, url);
      }
      return sv::Error();
    };
    // The client first probes this path without a query. A 400 about missing parameters counts as
    // "browser sign-in is offered", while a 404 makes it fall back to the device code.
    answers["/auth/cli/start"] = {{400, "missing parameters"}};
    answers["/v1/me"] = {{200, kMe}};
    srv.handle([this](const httplib::Request& req, httplib::Response& res) {
      // Called before the lock is taken, so a hook that sleeps holds up its own request and not
      // the others.
      if (before) before(req);
      std::lock_guard<std::mutex> l(mu);
      auto it = answers.find(req.path);
      // A path without a list gets a 404, so a call that no test planned shows up as an error and
      // not as a silent success.
      if (it == answers.end()) {
        res.status = 404;
        res.set_content(errorBody("not_found", "no such path"), "application/json");
        return;
      }
      // Steps through the list and then stays on its last entry: two answers are served as 0, 1,
      // 1, 1 and so on. The list must not be empty, since size() - 1 would wrap.
      size_t i = std::min(served[req.path]++, it->second.size() - 1);
      res.status = it->second[i].status;
      res.set_content(it->second[i].body, "application/json");
    });
  }
  void TearDown() override {
    // A thread that is still joinable when destroyed ends the program. This runs after the test
    // body's locals are gone, so a test whose browser writes to such locals joins the threads
    // itself before it returns.
    for (auto& th : browsing) th.join();
  }

  // Replaces the whole list of a path under the lock, so it can be called while the service is
  // running.
  void answer(const std::string& path, std::vector<Answer> list) {
    std::lock_guard<std::mutex> l(mu);
    answers[path] = std::move(list);
  }
  // Bodies of the requests made to path, in order.
  std::vector<std::string> bodies(const std::string& path) {
    // Targets are compared without their query. A path that was not requested gives an empty
    // vector, which tests use to show that a step was skipped.
    std::vector<std::string> out;
    for (const auto& s : srv.seen())
      if (s.target.substr(0, s.target.find('?')) == path) out.push_back(s.body);
    return out;
  }
  std::string credentials() { return readFile(dir.file("credentials.json")); }
  // The exact bytes the client must write, two-space indentation and final newline included. The
  // server address is part of the file, which is how a later logout knows where to go.
  std::string storedCredentials(const std::string& access = "a1") {
    return "{\n  \"server\": \"" + srv.url() + "\",\n  \"accessToken\": \"" + access +
           "\",\n  \"accessExpiresAt\": \"2030-01-01T00:00:00Z\",\n"
           "  \"refreshToken\": \"r1\",\n  \"refreshExpiresAt\": \"2030-02-01T00:00:00Z\"\n}\n";
  }
  // Writes a finished sign-in without running one. The temporary stream closes at the end of the
  // statement, so the file is complete before the client reads it.
  void store() { std::ofstream(dir.file("credentials.json")) << storedCredentials(); }
};

TEST_F(LoginTest, DeviceCodeSlowsDownAndSignsIn) {
  answer("/v1/auth/device", {{200, kDeviceStart}});
  // Two requests to slow down, one "still waiting", then the tokens: four polls in all.
  answer("/v1/auth/device/token", {{400, errorBody("slow_down", "too fast")},
                                   {400, errorBody("slow_down", "too fast")},
                                   {400, errorBody("authorization_pending", "waiting")},
                                   {200, kTokens}});
  EXPECT_EQ(t.run({"login", "--no-browser"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), "Logged in to " + srv.url() + " as ada (user 42)\n");
  EXPECT_EQ(t.err.str(),
            "To sign in, open https://example.test/device\nand enter the code: WXYZ-1234\n");
  // Each wait comes before its poll. It starts at the service's 5 seconds, and each slow_down adds
  // 5: 10, then 15. The pending answer leaves it at 15.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{5s, 10s, 15s, 15s}));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(bodies("/v1/auth/device"), std::vector<std::string>{"{}"});
  EXPECT_EQ(bodies("/v1/auth/device/token"),
            std::vector<std::string>(4, R"({"deviceCode":"dc-1"})"));
  // The refresh token and both expiry times have to reach the file as the service sent them.
  EXPECT_EQ(credentials(), storedCredentials());
  ASSERT_TRUE(t.a.service.me);
  EXPECT_EQ(t.a.service.me->Login, "ada");
  // The identity is asked for with the new sign-in.
  auto seen = srv.seen();
  ASSERT_EQ(seen.back().target, "/v1/me");
  // The token just received is used at once, before any later command reads it back from the file.
  EXPECT_EQ(seen.back().headers.find("Authorization")->second, "Bearer a1");
  // The sign-in requests themselves carry no Authorization header.
  for (const auto& s : seen) {
    if (s.target != "/v1/me") {
      EXPECT_EQ(s.headers.count("Authorization"), 0u) << s.target;
    }
  }
}

TEST_F(LoginTest, DeviceFlagOpensTheVerificationPage) {
  answer("/v1/auth/device", {{200, kDeviceStart}});
  answer("/v1/auth/device/token", {{200, kTokens}});
  // Compared with --no-browser above, --device also opens the page. The address and the code are
  // still printed in case nothing opens.
  EXPECT_EQ(t.run({"login", "--device"}), 0) << t.err.str();
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.test/device"});
  EXPECT_EQ(t.err.str(),
            "To sign in, open https://example.test/device\nand enter the code: WXYZ-1234\n");
}

// The opener also runs files and programs and reads options: a page the service names that is
// not a plain web URL is shown but never handed to it.
TEST_F(LoginTest, DeviceFlagOpensNoHostileVerificationPage) {
  const std::string hostile[] = {
      "-oProxyCommand=x",          "file:///etc/passwd",         "/usr/bin/xterm",
      "javascript:alert(1)",       "https://example.test/$(id)", "https://example.test/a b",
      "https://example.test/`id`", "https://example.test/\nx",   "https://u:p@example.test/",
      "https://example.test/'x'",  "ftp://example.test/",
  };
  for (const std::string& uri : hostile) {
    // Some of the addresses contain a line break or other special characters, so dump() quotes and
    // escapes them into valid JSON. Each round replaces both one-entry lists.
    answer("/v1/auth/device", {{200, R"({"deviceCode":"dc-1","userCode":"U","verificationUri":)" +
                                         nlohmann::json(uri).dump() + "}"}});
    answer("/v1/auth/device/token", {{200, kTokens}});
    // A page that is not opened does not end the sign-in: the user can still go there by hand, so
    // the run has to succeed.
    EXPECT_EQ(t.run({"login", "--device"}), 0) << uri << ": " << t.err.str();
  }
  // `t` is shared by all the rounds, so one check covers the whole list.
  EXPECT_EQ(opened, std::vector<std::string>{});
}

TEST_F(LoginTest, DeviceDefaultsPollEveryFiveSecondsForFifteenMinutes) {
  answer("/v1/auth/device",
         {{200, R"({"deviceCode":"dc-1","userCode":"U","verificationUri":"V"})"}});
  answer("/v1/auth/device/token", {{400, errorBody("authorization_pending", "waiting")}});
  // The start answer names neither interval nor lifetime, so the client's own 5 and 900 seconds
  // apply. The service always says "pending", and the expiry is what ends the run.
  EXPECT_EQ(t.run({"login", "--no-browser"}), 1);
  EXPECT_EQ(t.err.str(),
            "To sign in, open V\nand enter the code: U\n"
            "skelvane: the code expired; run `skelvane login` again\n");
  // A poll every 5 s while the clock has not passed 900 s: at 5, 10, ... and 905 s.
  EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>(181, 5s));
  // One poll for each wait, the one after the 900 second mark included.
  EXPECT_EQ(bodies("/v1/auth/device/token").size(), 181u);
  // An expired code must not leave a credentials file behind.
  EXPECT_FALSE(std::ifstream(dir.file("credentials.json")).good());
}

TEST_F(LoginTest, DeviceNumbersOfAHostileServiceAreBounded) {
  // Seconds this large overflow when turned into nanoseconds or added to the clock.
  answer("/v1/auth/device",
         {{200, R"({"deviceCode":"dc-1","userCode":"U","verificationUri":"V",)"
                R"("interval":9223372036854775807,"expiresIn":9223372036854775807})"}});
  answer("/v1/auth/device/token", {{400, errorBody("slow_down", "too fast")},
                                   {400, errorBody("authorization_pending", "waiting")}});
  // The first wait is cut to a day and brings the clock exactly to the limit, which has not yet
  // passed. The slow_down answer cannot push the second wait above a day either. After that one,
  // at 48 hours, the code has expired.
  EXPECT_EQ(t.run({"login", "--no-browser"}), 1);
  EXPECT_TRUE(t.err.str().ends_with("skelvane: the code expired; run `skelvane login` again\n"))
      << t.err.str();
  // The code lives a day at most, and no wait is longer than that.
  EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>(2, 24h));
}

// Any answer other than "pending" or "slow down" ends the polling. A few codes have wording of
// their own; the rest come out in the general error form, as the 500 does.
TEST_F(LoginTest, DeviceFlowEndings) {
  struct Case {
    int status;
    std::string body;
    std::string err;
  };
  const Case cases[] = {
      {403, errorBody("access_denied", "the person said no"), "skelvane: sign-in was denied\n"},
      {400, errorBody("expired_token", "too late"),
       "skelvane: the code expired; run `skelvane login` again\n"},
      {403, errorBody("invite_invalid", "no such invite"),
       "skelvane: sign-in failed: invite_invalid: no such invite [request req_1] "
       "(invite_invalid)\nhint: the invite code is invalid, expired, revoked or used up; ask an "
       "admin for another\n"},
      {500, errorBody("internal", "boom"), "skelvane: error internal: boom [request req_1]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A new app for each case, so that its error text can be compared whole. It borrows the
    // fixture's sleep, or the 5 seconds before the first poll would be real.
    TestApp fresh;
    fresh.a.configDir = dir.path();
    fresh.env = t.env;
    fresh.a.sleep = t.a.sleep;
    answer("/v1/auth/device", {{200, kDeviceStart}});
    answer("/v1/auth/device/token", {{c.status, c.body}});
    // Each ending is status 1, even the user's own refusal.
    EXPECT_EQ(fresh.run({"login", "--no-browser"}), 1);
    EXPECT_EQ(fresh.err.str(),
              "To sign in, open https://example.test/device\n"
              "and enter the code: WXYZ-1234\n" +
                  c.err);
    EXPECT_FALSE(std::ifstream(dir.file("credentials.json")).good());
  }
}

TEST_F(LoginTest, InviteRequiredAsksAndRetriesOnceWithTheNormalizedCode) {
  // The answer has spaces and a dash to show that both are removed before the code is sent: "
  // 482-913 " becomes "482913".
  t.a.prompt = [this](const std::string& q) -> sv::Result<std::string> {
    prompts.push_back(q);
    return std::string(" 482-913 ");
  };
  answer("/v1/auth/device", {{200, kDeviceStart}});
  // The need for an invite comes up at the first poll, after a device code was already issued.
  answer("/v1/auth/device/token",
         {{403, errorBody("invite_required", "an invite is needed")}, {200, kTokens}});
  EXPECT_EQ(t.run({"login", "--no-browser"}), 0) << t.err.str();
  EXPECT_EQ(prompts, std::vector<std::string>{"Invite code: "});
  // The whole flow starts again with the invite, which is why there are two start requests, and
  // the question is asked once.
  EXPECT_EQ(bodies("/v1/auth/device"), (std::vector<std::string>{"{}", R"({"invite":"482913"})"}));
  EXPECT_EQ(t.out.str(), "Logged in to " + srv.url() + " as ada (user 42)\n");
}

TEST_F(LoginTest, InviteRequiredWithoutATerminalEndsWithTheHint) {
  std::istringstream in("482913\n");
  t.a.stdin_ = &in;  // not a terminal: nobody is asked
  // Here the refusal comes from the start request itself, so no address or code is printed before
  // the error.
  answer("/v1/auth/device", {{403, errorBody("invite_required", "an invite is needed")}});
  EXPECT_EQ(t.run({"login", "--no-browser"}), 1);
  EXPECT_EQ(t.err.str(),
            "skelvane: error invite_required: an invite is needed [request req_1]\n"
            "hint: this account is not activated yet: run `skelvane login --invite-code "
            "<code>`, or enter the code in the dashboard\n");
  // Without an invite to add there is no second attempt.
  EXPECT_EQ(bodies("/v1/auth/device").size(), 1u);
}

TEST_F(LoginTest, InviteFlagIsNormalizedAndAnEmptyAnswerStops) {
  int asked = 0;
  t.a.prompt = [&](const std::string&) -> sv::Result<std::string> {
    asked++;
    return std::string("  ");
  };
  // The service refuses even with an invite, so the client asks for another one. The blank answer
  // counts as none and stops it there, after a single start request.
  answer("/v1/auth/device", {{403, errorBody("invite_required", "an invite is needed")}});
  // --invite and --invite-code set the same value and the last one wins, so "ABC-def" is never
  // sent.
  EXPECT_EQ(t.run({"login", "--no-browser", "--invite", "ABC-def", "--invite-code", " 482-913 "}),
            1);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(bodies("/v1/auth/device"), std::vector<std::string>{R"({"invite":"482913"})"});
}

TEST_F(LoginTest, SSHSessionWithoutDisplayUsesTheDeviceCode) {
  // With this variable set and no display, the client chooses the device code by itself and says
  // why.
  t.env["SSH_CONNECTION"] = "10.0.0.1 5000 10.0.0.2 22";
  answer("/v1/auth/device", {{200, kDeviceStart}});
  answer("/v1/auth/device/token", {{200, kTokens}});
  EXPECT_EQ(t.run({"login"}), 0) << t.err.str();
  EXPECT_EQ(t.err.str(),
            "Using the device code sign-in: this is an SSH session without a display.\n"
            "To sign in, open https://example.test/device\nand enter the code: WXYZ-1234\n");
  // The choice is made before the probe, so the start page is not requested at all.
  EXPECT_TRUE(bodies("/auth/cli/start").empty());
}

// An empty result means that a browser can be used; otherwise the text is the reason shown to the
// user. An X11 or a Wayland display is enough to allow the browser in an SSH session, and a
// missing display without SSH is no obstacle.
TEST(BrowserUnavailable, NeedsSSHAndNoDisplay) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  };
  const std::string ssh = "this is an SSH session without a display";
  const Case cases[] = {
      {{}, ""},
      {{{"SSH_CONNECTION", "a b c d"}}, ssh},
      {{{"SSH_CONNECTION", "a b c d"}, {"DISPLAY", ":0"}}, ""},
      {{{"SSH_CONNECTION", "a b c d"}, {"WAYLAND_DISPLAY", "wayland-0"}}, ""},
      {{{"DISPLAY", ""}}, ""},
  };
  for (const auto& c : cases) {
    TestApp t;
    t.env = c.env;
    EXPECT_EQ(browserUnavailable(t.a), c.want);
  }
}

TEST_F(LoginTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string msg;
  };
  // The 404 takes browser sign-in away. The case of Google alone needs this to reach its error,
  // since that provider has no device-code fallback.
  answer("/auth/cli/start", {{404, "not here"}});
  const Case cases[] = {
      {{"login", "--provider", "gitlab"}, "provider must be github or google"},
      {{"login", "--provider", "google", "--device"}, "Google sign-in requires browser login"},
      {{"login", "--provider", "google", "--no-browser"}, "Google sign-in requires browser login"},
      {{"login", "--provider", "google"}, "Google sign-in requires an available browser"},
      {{"login", "now"}, "login takes no arguments (got now)"},
      {{"logout", "extra"}, "logout takes no arguments (got extra)"},
      {{"whoami", "me", "too"}, "whoami takes no arguments (got me too)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TestApp u;
    u.a.configDir = dir.path();
    u.env = t.env;
    // These are usage errors with status 2, unlike a sign-in that fails, which gives 1.
    EXPECT_EQ(u.run(c.args), 2);
    // Looks for the message line anywhere in the error text, so what is printed around it is not
    // pinned.
    EXPECT_NE(u.err.str().find("skelvane: " + c.msg + "\n"), std::string::npos) << u.err.str();
  }
}

TEST_F(LoginTest, BrowserSignInChecksStateAndAcceptsOneCallback) {
  answer("/v1/auth/cli/token", {{200, kTokens}});
  // What one callback sent and got back, with the headers that keep the page out of caches and its
  // address out of the Referer.
  struct Visit {
    std::string method, query;
    int status;
    std::string body, contentType, cache, referrer;
  };
  std::vector<Visit> visits;
  // Tells the browser thread that the first callback's exchange has reached the service.
  std::promise<void> exchanging;
  std::once_flag once;  // a second exchange is a failure below, not a crash here
  // Holds the exchange open for half a second, so the second callback really arrives in the middle
  // of it and not after it.
  before = [&](const httplib::Request& req) {
    if (req.path != "/v1/auth/cli/token") return;
    std::call_once(once, [&] { exchanging.set_value(); });
    std::this_thread::sleep_for(500ms);
  };
  browser = [&](const std::string& url) {
    std::string redirect = queryValue(url, "redirect_uri");
    std::string state = queryValue(url, "state");
    httplib::Client c(redirect.substr(0, redirect.find("/callback")));
    // Returns nothing, because ASSERT_TRUE can only leave a void function.
    auto visit = [&](const std::string& method, const std::string& query) {
      auto res = method == "GET" ? c.Get("/callback?" + query) : c.Post("/callback?" + query);
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      visits.push_back(
          {method, query, res->status, res->body, res->get_header_value("Content-Type"),
           res->get_header_value("Cache-Control"), res->get_header_value("Referrer-Policy")});
    };
    visit("GET", "state=wrong&code=c-1");
    // 31 of the 32 characters are right, so a comparison that accepted a prefix would let this one
    // through.
    visit("GET", "state=" + state.substr(0, 31) + "&code=c-1");
    // The state and code are right but the method is not, and the callback takes only GET. None of
    // the refused visits may use up the sign-in, since the real one still has to work.
    visit("POST", "state=" + state + "&code=c-1");
    auto other = c.Get("/elsewhere?state=" + state);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    // A second callback that arrives while the first one's exchange runs waits for it, then
    // finds the sign-in complete.
    std::thread first([&] { visit("GET", "state=" + state + "&code=c-1"); });
    // Without this wait the second callback could overtake the first and be the one that is
    // accepted.
    exchanging.get_future().wait();
    // A client of its own, as `c` is busy with the first callback on the other thread.
    httplib::Client c2(redirect.substr(0, redirect.find("/callback")));
    auto second = c2.Get("/callback?state=" + state + "&code=c-2");
    // Joined before the second result is stored, so the two threads do not write to `visits`
    // together, and the order is fixed: 200 comes before 409.
    first.join();
    ASSERT_TRUE(second) << httplib::to_string(second.error());
    visits.push_back(
        {"GET", "code=c-2", second->status, second->body, second->get_header_value("Content-Type"),
         second->get_header_value("Cache-Control"), second->get_header_value("Referrer-Policy")});
  };
  EXPECT_EQ(t.run({"login", "--provider", "github", "--invite-code", "482 913"}), 0) << t.err.str();
  // The browser thread may still be storing its last visit when the command returns, and `visits`
  // is read below.
  for (auto& th : browsing) th.join();
  browsing.clear();

  ASSERT_EQ(opened.size(), 1u);
  const std::string url = opened[0];
  EXPECT_EQ(url.rfind(srv.url() + "/auth/cli/start?", 0), 0u) << url;
  auto q = queryOf(url);
  std::vector<std::string> keys;
  for (const auto& [k, v] : q) keys.push_back(k);
  // The parameters come in alphabetical order.
  EXPECT_EQ(keys, (std::vector<std::string>{"code_challenge", "code_challenge_method", "invite",
                                            "provider", "redirect_uri", "state"}));
  EXPECT_EQ(queryValue(url, "code_challenge_method"), "S256");
  EXPECT_EQ(queryValue(url, "invite"), "482913");
  EXPECT_EQ(queryValue(url, "provider"), "github");
  // 24 random bytes make 32 base64url characters.
  EXPECT_EQ(queryValue(url, "state").size(), 32u);
  const std::string redirect = queryValue(url, "redirect_uri");
  // The listener is on the loopback address, with a port that is only known at run time.
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/callback"))
      << redirect;
  EXPECT_EQ(t.err.str(),
            "Opened the browser to sign in. If it did not open, visit:\n" + url + "\n");

  // One exchange, with the verifier whose digest was the challenge.
  auto exchanges = bodies("/v1/auth/cli/token");
  // The second callback's code c-2 must not reach the service.
  ASSERT_EQ(exchanges.size(), 1u);
  auto body = nlohmann::json::parse(exchanges[0]);
  std::string verifier = body["codeVerifier"];
  EXPECT_EQ(verifier.size(), 43u);
  // The challenge went out in the opened URL and the verifier only now; the service can match them
  // by hashing the verifier.
  EXPECT_EQ(base64URLSHA256(verifier), queryValue(url, "code_challenge"));
  EXPECT_EQ(body["code"], "c-1");
  // The exchange repeats the exact redirect address of the opened URL, port included.
  EXPECT_EQ(body["redirectUri"], redirect);
  EXPECT_EQ(credentials(), storedCredentials());
  EXPECT_EQ(t.out.str(), "Logged in to " + srv.url() + " as ada (user 42)\n");

  ASSERT_EQ(visits.size(), 5u);
  // In the order of the visits: wrong state, shortened state, wrong method, the real callback, the
  // late one.
  const int wantStatus[] = {400, 400, 400, 200, 409};
  const char* wantTitle[] = {"Sign-in failed", "Sign-in failed", "Sign-in failed",
                             "Signed in to skelvane", "Already signed in"};
  const char* wantMessage[] = {
      "The sign-in state did not match. Run `skelvane login` again.",
      "The sign-in state did not match. Run `skelvane login` again.",
      "The sign-in state did not match. Run `skelvane login` again.",
      "You can close this tab and return to the terminal.",
      "This sign-in is complete. You can close this tab.",
  };
  for (size_t i = 0; i < visits.size(); i++) {
    const Visit& v = visits[i];
    SCOPED_TRACE(v.method + " " + v.query);
    EXPECT_EQ(v.status, wantStatus[i]);
    EXPECT_EQ(v.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(v.cache, "no-store");
    EXPECT_EQ(v.referrer, "no-referrer");
    EXPECT_NE(v.body.find(std::string("<title>") + wantTitle[i] + " \u00B7 skelvane</title>"),
              std::string::npos)
        << v.body;
    EXPECT_NE(v.body.find(std::string("<h1>") + wantTitle[i] + "</h1>"), std::string::npos);
    // The message is HTML text: the backquotes stay, nothing else needs escaping.
    EXPECT_NE(v.body.find(std::string("<p>") + wantMessage[i] + "</p>"), std::string::npos);
  }
}

TEST_F(LoginTest, BrowserReportedErrorEndsTheSignIn) {
  std::string page;
  browser = [&](const std::string& url) {
    std::string redirect = queryValue(url, "redirect_uri");
    httplib::Client c(redirect.substr(0, redirect.find("/callback")));
    c.set_url_encode(false);  // sent as a browser would: "+" is a space
    // The description decodes to `<b>"no"</b> & bye`, which has the characters that matter in
    // HTML. The terminal shows it as it is, while the page must escape it.
    auto res = c.Get("/callback?state=" + queryValue(url, "state") +
                     "&error=access_denied&error_description=%3Cb%3E%22no%22%3C%2Fb%3E+%26+bye");
    ASSERT_TRUE(res);
    // The page itself is served with 200; the failure is told in its text and in the command's
    // exit status.
    EXPECT_EQ(res->status, 200);
    page = res->body;
  };
  EXPECT_EQ(t.run({"login"}), 1);
  // `page` is written by the browser thread, so that thread must be done before the checks read
  // it.
  for (auto& th : browsing) th.join();
  browsing.clear();
  EXPECT_TRUE(
      t.err.str().ends_with("skelvane: sign-in failed: <b>\"no\"</b> & bye (access_denied)\n"))
      << t.err.str();
  EXPECT_NE(page.find("<title>Sign-in failed \u00B7 skelvane</title>"), std::string::npos);
  EXPECT_NE(page.find("<p>sign-in failed: &lt;b&gt;&#34;no&#34;&lt;/b&gt; &amp; bye "
                      "(access_denied). Return to the terminal.</p>"),
            std::string::npos)
      << page;
  // A reported error has no code to exchange, so the token path stays untouched.
  EXPECT_TRUE(bodies("/v1/auth/cli/token").empty());
  EXPECT_FALSE(std::ifstream(dir.file("credentials.json")).good());
}

TEST_F(LoginTest, BrowserInviteRequiredRetriesWithTheInvite) {
  t.a.prompt = [](const std::string&) -> sv::Result<std::string> { return std::string("482-913"); };
  answer("/v1/auth/cli/token", {{200, kTokens}});
  browser = [&](const std::string& url) {
    std::string redirect = queryValue(url, "redirect_uri");
    httplib::Client c(redirect.substr(0, redirect.find("/callback")));
    std::string state = queryValue(url, "state");
    // The first URL has no invite, so the browser reports that one is needed. The client then
    // asks, opens a second URL with "482913", and that visit brings a code.
    auto res = queryValue(url, "invite").empty()
                   ? c.Get("/callback?state=" + state + "&error=invite_required")
                   : c.Get("/callback?state=" + state + "&code=c-9");
    ASSERT_TRUE(res);
  };
  EXPECT_EQ(t.run({"login"}), 0) << t.err.str();
  // Two openings prove a whole new attempt, not a second callback to the first listener.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(queryValue(opened[0], "invite"), "");
  EXPECT_EQ(queryValue(opened[1], "invite"), "482913");
  // Each attempt has its own port, verifier and state.
  EXPECT_NE(queryValue(opened[0], "state"), queryValue(opened[1], "state"));
  EXPECT_NE(queryValue(opened[0], "redirect_uri"), queryValue(opened[1], "redirect_uri"));
}

TEST_F(LoginTest, BrowserNotOfferedFallsBackToTheDeviceCode) {
  answer("/auth/cli/start", {{404, "not found"}});
  answer("/v1/auth/device", {{200, kDeviceStart}});
  answer("/v1/auth/device/token", {{200, kTokens}});
  EXPECT_EQ(t.run({"login"}), 0) << t.err.str();
  EXPECT_EQ(t.err.str(),
            "Using the device code sign-in: the server does not offer browser sign-in (HTTP "
            "404).\nTo sign in, open https://example.test/device\nand enter the code: WXYZ-1234\n");
  // The fallback behaves like --device: it opens the verification page as well as printing it.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.test/device"});
  // The probe is a plain GET without a query.
  auto seen = srv.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/auth/cli/start");
}

TEST_F(LoginTest, BrowserThatCannotStartFallsBack) {
  // The probe passes, so the failure comes only when the browser is to be opened. The opener's
  // error is quoted in the notice, and the sign-in still completes with the device code.
  t.a.openBrowser = [](const std::string&) { return sv::Error::make("exec xdg-open: not found"); };
  answer("/v1/auth/device", {{200, kDeviceStart}});
  answer("/v1/auth/device/token", {{200, kTokens}});
  EXPECT_EQ(t.run({"login"}), 0) << t.err.str();
  EXPECT_TRUE(t.err.str().starts_with(
      "Using the device code sign-in: cannot open a browser: exec xdg-open: not found.\n"))
      << t.err.str();
}

TEST_F(LoginTest, BrowserWaitEndsAtTheLimitOrOnCancellation) {
  auto hc = sv::HttpClient::create({}).value();
  auto api = skelvaneapi::NewClient(srv.url(), hc.get(), nullptr);
  {
    sv::Context ctx;
    // browserLogin is called directly so that the limit can be 50 ms. `browser` is unset, so
    // nobody ever visits the callback.
    auto tok = browserLogin(t.a, ctx, api, *hc, srv.url(), "", "", 50ms);
    ASSERT_FALSE(tok);
    EXPECT_EQ(tok.error().message(),
              "timed out waiting for the browser sign-in; run `skelvane login` again (or "
              "`skelvane login --device`)");
  }
  {
    sv::Context ctx;
    // Cancels while the browser is being opened, before there is any callback to wait for.
    t.a.openBrowser = [&](const std::string&) {
      ctx.cancel();
      return sv::Error();
    };
    auto began = std::chrono::steady_clock::now();
    auto tok = browserLogin(t.a, ctx, api, *hc, srv.url(), "", "", 60s);
    ASSERT_FALSE(tok);
    EXPECT_TRUE(tok.error().is<sv::CanceledError>());
    // The limit is 60 seconds, so ending within 10 shows that the cancellation was noticed. The
    // error type has to say so too, since a timeout gives a different message.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  }
}

TEST(BrowserLogin, VerifierAndChallengeEncoding) {
  // RFC 7636, appendix B.
  EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // 32 bytes are 256 bits and need 43 characters of six bits; 24 bytes fill 32 exactly. These are
  // the lengths of the verifier and the state in the browser test.
  auto a = randomURLSafe(32), b = randomURLSafe(32), s = randomURLSafe(24);
  ASSERT_TRUE(a && b && s);
  EXPECT_EQ(a->size(), 43u);
  EXPECT_EQ(s->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(
      a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
}

// With a description, the message shows it and adds the code in parentheses; without one, the code
// stands alone. A code with a known remedy adds a hint line.
TEST(LoginError, MessageAndCode) {
  EXPECT_EQ(loginError("access_denied", "").message(), "sign-in failed: access_denied");
  EXPECT_EQ(loginError("access_denied", "no thanks").message(),
            "sign-in failed: no thanks (access_denied)");
  EXPECT_EQ(loginError("invite_required", "").message(),
            "sign-in failed: invite_required\nhint: this account is not activated yet: run "
            "`skelvane login --invite-code <code>`, or enter the code in the dashboard");
  // The code must be found below an outer error, in both a sign-in error and an error answer of
  // the service, because the retry with an invite depends on it in either flow. An error of
  // another kind gives an empty code.
  sv::Error wrapped = sv::Error::wrap("outer", sv::makeError<loginError>("invite_invalid", ""));
  EXPECT_EQ(loginErrorCode(wrapped), "invite_invalid");
  skelvaneapi::Error body;
  body.Code = "invite_required";
  EXPECT_EQ(loginErrorCode(sv::makeError<skelvaneapi::APIError>(403, body)), "invite_required");
  EXPECT_EQ(loginErrorCode(sv::Error::make("plain")), "");
}

TEST_F(LoginTest, LogoutPaths) {
  struct Case {
    int status;
    std::string body;
    std::string err;
  };
  // A 401 means the session is already gone, so it passes without a word. Other failures give a
  // warning, but the local sign-in is removed and the status is 0 in all three cases.
  const Case cases[] = {
      {204, "", ""},
      {401, errorBody("unauthenticated", "token expired"), ""},
      {500, errorBody("internal", "boom"),
       "warning: server-side logout failed: internal: boom [request req_1]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    TestApp u;
    u.a.configDir = dir.path();
    // The stored sign-in decides where logout goes, not the flags, variables or an API key.
    u.env["SKELVANE_SERVER"] = "http://127.0.0.1:1";
    u.env["SKELVANE_API_KEY"] = "sk_live_ignored";
    // Each round deletes the file, so it has to be written again.
    store();
    answer("/v1/auth/logout", {{c.status, c.body}});
    size_t before = srv.seen().size();
    EXPECT_EQ(u.run({"logout", "--server", "http://127.0.0.1:2"}), 0) << u.err.str();
    EXPECT_EQ(u.out.str(), "Logged out of " + srv.url() + "\n");
    EXPECT_EQ(u.err.str(), c.err);
    auto seen = srv.seen();
    // One request per logout, counted from `before` because the service's record spans the rounds.
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method, "POST");
    EXPECT_EQ(seen.back().target, "/v1/auth/logout");
    EXPECT_EQ(seen.back().headers.find("Authorization")->second, "Bearer a1");
    EXPECT_FALSE(std::ifstream(dir.file("credentials.json")).good());
  }
  // With no stored sign-in there is nothing to end, and that is not an error.
  TestApp none;
  none.a.configDir = dir.path();
  EXPECT_EQ(none.run({"logout"}), 0);
  EXPECT_EQ(none.out.str(), "Not logged in.\n");
  EXPECT_EQ(none.err.str(), "");
}

TEST_F(LoginTest, Whoami) {
  store();
  EXPECT_EQ(t.run({"whoami"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), "ada (user 42) on " + srv.url() + "\n");
  ASSERT_TRUE(t.a.service.me);
  EXPECT_EQ(t.a.service.me->UserID, 42);

  answer(
      "/v1/me",
      {{200,
        R"({"userId":7,"login":"<bo>","admin":true,"adminUrl":"https://a.test/x?a=1&b=2",)"
        R"("allowedSpecs":[{"vcpus":8,"memMiB":16384,"persistentDiskGiB":50}],"inviteRequired":false,"activated":true})"}});
  TestApp j;
  j.a.configDir = dir.path();
  j.env = t.env;
  EXPECT_EQ(j.run({"whoami", "--json"}), 0) << j.err.str();
  EXPECT_EQ(j.out.str(),
            "{\n"
            "  \"userId\": 7,\n"
            "  \"login\": \"\\u003cbo\\u003e\",\n"
            "  \"admin\": true,\n"
            "  \"adminUrl\": \"https://a.test/x?a=1\\u0026b=2\",\n"
            "  \"allowedSpecs\": [\n"
            "    {\n"
            "      \"vcpus\": 8,\n"
            "      \"memMiB\": 16384,\n"
            "      \"persistentDiskGiB\": 50\n"
            "    }\n"
            "  ],\n"
            "  \"inviteRequired\": false,\n"
            "  \"activated\": true\n"
            "}\n");

  // With an API key the stored sign-in plays no part.
  TestApp k;
  k.a.configDir = "/nonexistent/skelvane";
  k.env = t.env;
  // The spaces around the key are trimmed, or they would end up in the header checked below.
  k.env["SKELVANE_API_KEY"] = " sk_test_1 ";
  EXPECT_EQ(k.run({"whoami"}), 0) << k.err.str();
  EXPECT_EQ(srv.seen().back().headers.find("Authorization")->second, "Bearer sk_test_1");
}

TEST_F(LoginTest, GlobalFlagsBeforeTheCommandWordReachIt) {
  // With the variable removed, the address can only come from the flag placed before the command
  // word.
  t.env.erase("SKELVANE_SERVER");
  t.env["SKELVANE_API_KEY"] = "sk_test_1";
  EXPECT_EQ(t.run({"--server", srv.url(), "whoami"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), "ada (user 42) on " + srv.url() + "\n");
  // The last occurrence wins, among the command's flags too.
  TestApp u;
  u.env["SKELVANE_API_KEY"] = "sk_test_1";
  EXPECT_EQ(u.run({"--server", "http://127.0.0.1:1", "whoami", "--server", srv.url()}), 0)
      << u.err.str();
}

TEST_F(LoginTest, WhoamiWithoutASignIn) {
  // Nothing is stored and no API key is set, so the command stops before it contacts the service.
  EXPECT_EQ(t.run({"whoami"}), 1);
  EXPECT_EQ(t.err.str(), "skelvane: not logged in; run `skelvane login`\n");
  EXPECT_TRUE(srv.seen().empty());
}

}  // namespace
}  // namespace skelvane
