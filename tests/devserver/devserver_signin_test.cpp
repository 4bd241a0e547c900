// Sign-in against the devserver without a person: the browser start page's redirect and
// code exchange, and device codes, with the endings tests choose through /_dev/.
#include <gtest/gtest.h>

#include <regex>

#include "tests/devserver/inprocess_server.h"
#include "tests/e2e/accounts_fixture.h"

namespace sv::e2e {
namespace {

// Each server runs in the test's process.
using AccountsTest = InProcessAccountsTest;

// A verifier and its S256 challenge, worked out with another tool.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r-wW1gFWFOEjXk";
constexpr const char* kChallenge = "NPsYzawS-__wqk67X9gyb4dr3JBo3hnlEi5MNyD5jX0";
// This must stay the same URL as the percent-encoded one in startPath: exchange sends it by
// default, and a code is refused when the two differ.
constexpr const char* kCallback = "http://127.0.0.1:5555/callback";

// The start page's query as the program sends it, plus extra ("&invite=...").
std::string startPath(const std::string& extra = "") {
  // extra goes in as it is, so it must start with & and already be percent-encoded.
  return std::string("/auth/cli/start?code_challenge=") + kChallenge +
         "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fcallback"
         "&state=st-1" +
         extra;
}

// Wraps the two ways to sign in. For the browser, startRedirect asks for the start page,
// browserCode picks the code out of the redirect and exchange trades it for tokens. For devices,
// deviceStart gets the codes and pollUntilDone polls with them to an end. The helpers check what
// holds in every use and leave the outcome to the test.
class SignInTest : public AccountsTest {
 protected:
  // The Location of the start page's redirect.
  std::string startRedirect(const std::string& extra = "") {
    auto res = get(startPath(extra));
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value.
    // So the failure is recorded here and the next line returns before res is read.
    EXPECT_TRUE(res) << httplib::to_string(res.error());
    if (!res) return "";
    EXPECT_EQ(res->status, 302) << res->body;
    return res->get_header_value("Location");
  }

  // A code from the start page.
  std::string browserCode() {
    std::smatch m;
    // The match results point into this string, so it has to be a variable that lives as long as
    // m.
    std::string location = startRedirect();
    EXPECT_TRUE(std::regex_match(
        location, m,
        std::regex(R"(http://127\.0\.0\.1:5555/callback\?code=([A-Za-z0-9_]+)&state=st-1)")))
        << location;
    // Without a match m is empty, and so is the code returned. The pattern covers the whole
    // Location, so a missing or altered state fails as well.
    return m.size() > 1 ? m[1].str() : "";
  }

  // Returns the raw result without checking it, since many callers expect a refusal. The verifier
  // and the redirect URI can be varied to provoke one.
  httplib::Result exchange(const std::string& code, const std::string& verifier,
                           const std::string& redirectUri = kCallback) {
    return post(
        "/v1/auth/cli/token",
        json{{"code", code}, {"codeVerifier", verifier}, {"redirectUri", redirectUri}}.dump());
  }

  json deviceStart(const std::string& body = "{}") {
    auto res = post("/v1/auth/device", body);
    EXPECT_TRUE(res) << httplib::to_string(res.error());
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << res->body;
    // With false as the last argument a body that is not JSON gives a discarded value instead of
    // an exception.
    return json::parse(res->body, nullptr, false);
  }

  // The codes of successive polls, "tokens" for a success.
  std::vector<std::string> pollUntilDone(const json& start, int limit = 10) {
    // Polls follow each other at once, without waiting for the interval. The limit keeps a sign-in
    // that stays pending from looping for ever; the list then simply ends without "tokens".
    std::vector<std::string> seen;
    for (int i = 0; i < limit; ++i) {
      auto res = post("/v1/auth/device/token", json{{"deviceCode", start["deviceCode"]}}.dump());
      EXPECT_TRUE(res) << httplib::to_string(res.error());
      if (!res) break;
      auto body = json::parse(res->body, nullptr, false);
      if (res->status == 200) {
        EXPECT_TRUE(body.contains("accessToken")) << res->body;
        seen.push_back("tokens");
        break;
      }
      EXPECT_EQ(res->status, 400) << res->body;
      seen.push_back(body["error"]["code"]);
      // These two answers mean that polling may go on. Any other error is final, and it is the
      // last entry in the list.
      if (seen.back() != "authorization_pending" && seen.back() != "slow_down") break;
    }
    return seen;
  }

  void makeDemoNeedInvite() {
    devPost("/_dev/users", R"({"login":"demo","activated":false,"inviteRequired":true})");
  }

  bool demoActivated() {
    // Signs in anew on each call and asks the server, so the answer reflects the account as it is
    // now.
    return json::parse(get("/v1/me", bearer(signIn()))->body)["activated"].get<bool>();
  }
};

TEST_F(SignInTest, StartPageWithoutQueryIs400) {
  expectError(get("/auth/cli/start"), 400, "bad_request");
}

// The first request is there for the status and the headers. browserCode asks for the start page
// again, so the code exchanged below comes from a second redirect.
TEST_F(SignInTest, BrowserSignInRedirectsToTheCallbackAndTheCodeGivesTokens) {
  auto res = get(startPath());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  std::string code = browserCode();
  ASSERT_FALSE(code.empty());

  auto tokens = exchange(code, kVerifier);
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->status, 200) << tokens->body;
  auto me = get("/v1/me", bearer(json::parse(tokens->body)));
  ASSERT_TRUE(me);
  EXPECT_EQ(json::parse(me->body)["login"], "demo");

  // The same code and verifier that just worked are refused the second time: a code is good for
  // one exchange.
  expectError(exchange(code, kVerifier), 400, "invalid_grant");
}

// The program signs in as the operator the way people do, once the devserver is told to.
TEST_F(SignInTest, BothFlowsSignInTheUserChosenForThem) {
  // Returns an empty string when the request failed, which no login expected below matches.
  auto loginOf = [&](const json& tokens) {
    auto me = get("/v1/me", bearer(tokens));
    return me ? json::parse(me->body)["login"].get<std::string>() : "";
  };
  // The choice holds for more than one sign-in: the browser flow and the device flow below both
  // give ops after this single post.
  devPost("/_dev/sign-in-as", R"({"login":"ops"})");
  auto tokens = exchange(browserCode(), kVerifier);
  ASSERT_TRUE(tokens && tokens->status == 200);
  EXPECT_EQ(loginOf(json::parse(tokens->body)), "ops");

  const json start = deviceStart();
  std::string got;
  // The loop is written out because pollUntilDone returns only the outcomes, and the tokens are
  // needed here to ask whose they are. Pending answers leave got empty, so polling goes on.
  for (int i = 0; i < 10 && got.empty(); ++i) {
    auto res = post("/v1/auth/device/token", json{{"deviceCode", start["deviceCode"]}}.dump());
    ASSERT_TRUE(res);
    if (res->status == 200) got = loginOf(json::parse(res->body));
  }
  EXPECT_EQ(got, "ops");

  devPost("/_dev/sign-in-as", R"({"login":""})");
  tokens = exchange(browserCode(), kVerifier);
  ASSERT_TRUE(tokens && tokens->status == 200);
  EXPECT_EQ(loginOf(json::parse(tokens->body)), "demo");
}

// Every exchange here must fail, and each for one reason, with the other values kept right.
TEST_F(SignInTest, CodeExchangeChecksVerifierRedirectAndSingleUse) {
  std::string first = browserCode();
  expectError(exchange(first, "wrong-verifier-wrong-verifier-wrong-verif"), 400, "invalid_grant");
  // A failed attempt spends the code too.
  expectError(exchange(first, kVerifier), 400, "invalid_grant");

  // A fresh code with the right verifier; only the port differs, 5556 instead of 5555.
  expectError(exchange(browserCode(), kVerifier, "http://127.0.0.1:5556/callback"), 400,
              "invalid_grant");
  expectError(exchange("svc_unknown", kVerifier), 400, "invalid_grant");

  // In order: nothing given, no redirectUri, a code that is not a string, and a body that is not
  // an object. These are bad_request, as opposed to invalid_grant for a well-formed exchange that
  // does not hold.
  for (const char* body : {"{}", R"({"code":"c","codeVerifier":"v"})", R"({"code":1})", "[]"}) {
    SCOPED_TRACE(body);
    expectError(post("/v1/auth/cli/token", body), 400, "bad_request");
  }
  // The four are the wrong verifier, the spent code, the other port and the unknown code. The
  // malformed bodies do not count as exchanges.
  EXPECT_EQ(stats()["tokenExchanges"], 4);
}

TEST_F(SignInTest, StartPageRefusesOtherRedirectsAndBadParameters) {
  // Everything the start page needs except the redirect, so that the cases adding one to it can
  // fail only by what they add.
  const std::string good =
      std::string("code_challenge=") + kChallenge + "&code_challenge_method=S256&state=s";
  struct Case {
    const char* name;
    std::string query;
  };
  const Case cases[] = {
      {"https", good + "&redirect_uri=https%3A%2F%2F127.0.0.1%3A5555%2Fcallback"},
      {"outside host", good + "&redirect_uri=http%3A%2F%2Fevil.example%3A5555%2Fcallback"},
      {"loopback-looking host",
       good + "&redirect_uri=http%3A%2F%2F127.0.0.1.evil.example%3A80%2Fcallback"},
      {"user info", good + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A80%40evil.example%2F"},
      {"no port", good + "&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcallback"},
      {"header break", good + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fcb%0D%0AX-A%3A%20b"},
      {"no redirect", good},
      {"plain method", std::string("code_challenge=") + kChallenge +
                           "&code_challenge_method=plain&state=s&redirect_uri=http%3A%2F%2F127.0."
                           "0.1%3A5555%2Fcallback"},
      {"no state", std::string("code_challenge=") + kChallenge +
                       "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%"
                       "2Fcallback"},
      {"unknown provider", good + "&provider=gitlab&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%"
                                  "2Fcallback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = get("/auth/cli/start?" + c.query);
    expectError(res, 400, "bad_request");
    // With parameters like these the error must stay on the page: a redirect would send the
    // browser to an address that was just refused.
    EXPECT_FALSE(res->has_header("Location"));
  }
  // Every loopback spelling is accepted.
  for (const char* uri :
       {"http%3A%2F%2Flocalhost%3A9%2Fcallback", "http%3A%2F%2F%5B%3A%3A1%5D%3A9%2Fcb"}) {
    // Decoded, these are localhost and the IPv6 address [::1], both on port 9. The query also
    // names the provider github, which shows that giving a known provider is fine.
    SCOPED_TRACE(uri);
    auto res = get("/auth/cli/start?" + good + "&provider=github&redirect_uri=" + uri);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302) << res->body;
  }
}

TEST_F(SignInTest, BrowserSignInEndsAsTestsChoose) {
  devPost("/_dev/browser", R"({"error":"access_denied","errorDescription":"the person said no"})");
  // The error travels to the callback by redirect, like a code would, and state still comes with
  // it. Spaces in the description are sent as plus signs.
  EXPECT_EQ(startRedirect(), std::string(kCallback) +
                                 "?error=access_denied&error_description=the+person+said+no"
                                 "&state=st-1");
  // An empty object takes the chosen ending away, and the next sign-in gives a code again.
  devPost("/_dev/browser", "{}");
  EXPECT_FALSE(browserCode().empty());
}

TEST_F(SignInTest, BrowserSignInOfAnAccountAwaitingActivationNeedsAValidInvite) {
  makeDemoNeedInvite();
  // A missing invite and a wrong one have different codes, but both reach the program through the
  // callback.
  EXPECT_TRUE(startRedirect().starts_with(std::string(kCallback) + "?error=invite_required&"));
  std::string invalid = startRedirect("&invite=000000");
  EXPECT_TRUE(invalid.starts_with(std::string(kCallback) + "?error=invite_invalid&")) << invalid;
  EXPECT_TRUE(invalid.ends_with("&state=st-1")) << invalid;
  EXPECT_FALSE(demoActivated());

  std::string location = startRedirect("&invite=482913");
  EXPECT_TRUE(location.starts_with(std::string(kCallback) + "?code=")) << location;
  // The account is active although the code in location was never exchanged: the start page itself
  // uses the invite.
  EXPECT_TRUE(demoActivated());
}

TEST_F(SignInTest, DeviceSignInPendsThenApprovesOnce) {
  auto start = deviceStart();
  EXPECT_TRUE(
      std::regex_match(start["userCode"].get<std::string>(), std::regex("[A-Z]{4}-[A-Z]{4}")))
      << start;
  EXPECT_EQ(start["verificationUri"], server_->url() + "/device");
  EXPECT_EQ(start["interval"], 1);
  EXPECT_EQ(start["expiresIn"], 900);
  EXPECT_FALSE(start["deviceCode"].get<std::string>().empty());

  // With the default options two polls are pending and the third succeeds.
  EXPECT_EQ(pollUntilDone(start),
            (std::vector<std::string>{"authorization_pending", "authorization_pending", "tokens"}));
  // The code is spent.
  EXPECT_EQ(pollUntilDone(start), (std::vector<std::string>{"invalid_grant"}));
  EXPECT_EQ(stats()["deviceStarts"], 1);
  // Three polls up to the tokens and one with the spent code make four.
  EXPECT_EQ(stats()["devicePolls"], 4);

  auto page = get("/device");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(SignInTest, DeviceSignInEndsAsTestsChoose) {
  struct Case {
    const char* mode;
    std::vector<std::string> polls;
  };
  // In slow_down mode the extra answer comes first and does not count as one of the two pending
  // polls, so four polls are needed instead of three.
  const Case cases[] = {
      {"deny", {"access_denied"}},
      {"expire", {"expired_token"}},
      {"slow_down", {"slow_down", "authorization_pending", "authorization_pending", "tokens"}},
      {"approve", {"authorization_pending", "authorization_pending", "tokens"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    devPost("/_dev/device", json{{"mode", c.mode}}.dump());
    // The mode is set before deviceStart, so each round starts a new sign-in under its own mode.
    EXPECT_EQ(pollUntilDone(deviceStart()), c.polls);
  }
  expectError(post("/_dev/device", R"({"mode":"maybe"})"), 400, "bad_request");
}

TEST_F(SignInTest, DeviceSignInOfAnAccountAwaitingActivationNeedsAValidInvite) {
  makeDemoNeedInvite();
  // The start itself succeeds without an invite, as deviceStart expects status 200. The refusal
  // comes with the first poll and ends the sign-in with no pending answer before it.
  EXPECT_EQ(pollUntilDone(deviceStart()), (std::vector<std::string>{"invite_required"}));
  EXPECT_EQ(pollUntilDone(deviceStart(R"({"invite":"000000"})")),
            (std::vector<std::string>{"invite_invalid"}));
  EXPECT_FALSE(demoActivated());
  // A valid invite brings back the usual course, pending polls included.
  EXPECT_EQ(pollUntilDone(deviceStart(R"({"invite":"482913"})")),
            (std::vector<std::string>{"authorization_pending", "authorization_pending", "tokens"}));
  EXPECT_TRUE(demoActivated());
}

TEST_F(SignInTest, DeviceOptionsSetTheIntervalAndThePendingPolls) {
  // The two options are given in both forms, with the value as an argument of its own and after an
  // equals sign. With no pending polls asked for, the first poll already gives tokens, and the
  // interval of 7 does not slow the test down because pollUntilDone never waits.
  restart({"--device-interval", "7", "--device-approve-after=0"});
  auto start = deviceStart();
  EXPECT_EQ(start["interval"], 7);
  EXPECT_EQ(pollUntilDone(start), (std::vector<std::string>{"tokens"}));
}

}  // namespace
}  // namespace sv::e2e
