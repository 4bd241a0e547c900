/*
 * Exercises the client's shared request path over a real local connection: building the request,
 * attaching the credential, reading the answer and turning failures into errors. Most tests script
 * a reply on the fake server, send through the fixture's client and then look at the result or at
 * the recorded request. A small record with two text fields stands for the decoded answer, so the
 * tests do not depend on a real record's fields. The error helpers, idempotency keys and client
 * construction are checked without a server. Two tests hold a request open to prove that
 * cancellation and a time limit end it.
 */
#include "pkg/skelvaneapi/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "internal/http_client.h"
#include "pkg/skelvaneapi/client_json.h"
#include "tests/api/fake_server.h"

namespace skelvaneapi {
namespace {

using skelvane::testing::FakeServer;

// A destination shaped like the identity record, decoded from literal JSON.
struct Who {
  std::string id;
  std::string email;
};

}  // namespace
}  // namespace skelvaneapi

// The specialization belongs to a template in sv::json, so it cannot be written inside
// skelvaneapi; the namespaces are closed above and opened again below for it. It must also come
// before the first call that decodes or writes this type.
template <>
struct sv::json::Fields<skelvaneapi::Who> {
  static constexpr auto list =
      std::make_tuple(field("id", &skelvaneapi::Who::id), field("email", &skelvaneapi::Who::email));
};

namespace skelvaneapi {
namespace {

struct ClientTest : ::testing::Test {
  FakeServer srv;
  std::unique_ptr<sv::HttpClient> http = sv::HttpClient::create({}).value();
  sv::Context ctx;

  // The two extra slashes make the tests that compare a target or a URL also prove that they are
  // trimmed from the base. Without a token source, requests go out with no credential.
  Client client(std::shared_ptr<TokenSource> ts = nullptr) {
    return NewClient(srv.url() + "//", http.get(), std::move(ts));
  }
  // The path is sent as given; a test with special characters in an identifier has to build it
  // with mpath first.
  sv::Result<Who> get(const Client& c, const std::string& path) {
    return c.call<Who>(ctx, {.method = "GET", .path = path});
  }
};

TEST_F(ClientTest, ServiceErrorObjectIsKeptAsSent) {
  srv.reply(404, R"({"error":{"code":"not_found","message":"no such sandbox","requestId":"r1",)"
                 R"("retryable":true,"operationId":null}})");
  sv::Error e = get(client(), "/v1/machines/x").error();
  auto api = e.as<APIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Status, 404);
  // The flag sent by the service wins over the status: a 404 without an error object would not be
  // retryable.
  EXPECT_TRUE(api->Body.Retryable);
  EXPECT_EQ(e.message(), "not_found: no such sandbox [request r1]");
  EXPECT_EQ(ErrorCode(e), "not_found");
  // The code must still be found after the error has been wrapped in another one.
  EXPECT_TRUE(IsCode(sv::Error::wrap("get x", e), "not_found"));
}

TEST_F(ClientTest, AnswersWithoutErrorObject) {
  // The page is 6 + 994 = 1000 characters long; the message keeps the first 200 and adds an
  // ellipsis.
  const std::string html = "<html>" + std::string(994, 'x');
  struct Case {
    int status;
    std::string body;
    std::string code;
    bool retryable;
    std::string message;
  } cases[] = {
      {503, html, "internal", true, "internal: " + html.substr(0, 200) + "\u2026"},
      {502, "", "internal", true, "internal: Bad Gateway"},
      {504, " \n", "internal", true, "internal: Gateway Timeout"},
      {500, "boom", "internal", false, "internal: boom"},
      {401, "", "unauthenticated", false, "unauthenticated: Unauthorized"},
      {403, "{}", "permission_denied", false, "permission_denied: {}"},
      {429, "", "quota_exceeded", false, "quota_exceeded: Too Many Requests"},
      {409, R"({"error":{"code":""}})", "bad_request", false,
       R"(bad_request: {"error":{"code":""}})"},
      {418, "", "bad_request", false, "bad_request: I'm a teapot"},
  };
  // Without a usable error object, the code and the retry flag follow from the status: 502, 503
  // and 504 are retryable, while 500 and 429 are not. The message is the body, or the status text
  // when the body is blank, as with the 504 row's space and newline. An error object with an empty
  // code counts as unusable, so the 409 row shows its raw body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    srv.reply(c.status, c.body);
    sv::Error e = get(client(), "/v1/x").error();
    auto api = e.as<APIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Code(), c.code);
    EXPECT_EQ(api->Body.Retryable, c.retryable);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(api->Body.RequestID, "");
    EXPECT_FALSE(api->Body.OperationID.has_value());
  }
}

TEST(APIErrorMessage, OperationAndRequestIDs) {
  Error b;
  b.Message = "busy";
  b.OperationID = "op1";
  b.RequestID = "r9";
  // With no code, the status stands in as http_409. Below, with no message, the colon goes too,
  // while the operation and the request are still added.
  EXPECT_EQ(APIError(409, b).message(), "http_409: busy (operation op1) [request r9]");
  b.Code = "conflict";
  b.Message = "";
  EXPECT_EQ(APIError(409, b).message(), "conflict (operation op1) [request r9]");
}

TEST(APIErrorIs, ComparesNonEmptyCodesOnly) {
  Error a, b;
  a.Code = b.Code = "not_found";
  APIError x(404, a);
  // The statuses differ, 404 against 410, and the errors still match, because only the codes are
  // compared. Equal statuses with different codes do not match, nor do two empty codes.
  EXPECT_TRUE(x.Is(sv::makeError<APIError>(410, b)));
  b.Code = "gone";
  EXPECT_FALSE(x.Is(sv::makeError<APIError>(404, b)));
  EXPECT_FALSE(APIError(500, Error{}).Is(sv::makeError<APIError>(500, Error{})));
  EXPECT_FALSE(x.Is(sv::Error::make("not_found")));
}

TEST(Transient, OnlyFinalServiceRefusalsAreNot) {
  auto api = [](int status, bool retryable) {
    Error b;
    b.Code = "x";
    b.Retryable = retryable;
    return sv::makeError<APIError>(status, b);
  };
  // A service error below 500 is final unless it is marked retryable; 499 and 500 test both sides
  // of that limit. Anything that is not a service error counts as transient, cancellation
  // included, so a retry loop cannot rely on this function alone to stop when it is cancelled.
  EXPECT_FALSE(transient(api(404, false)));
  EXPECT_FALSE(transient(api(499, false)));
  EXPECT_TRUE(transient(api(409, true)));
  EXPECT_TRUE(transient(api(500, false)));
  EXPECT_TRUE(transient(sv::Error::make("connection refused")));
  EXPECT_TRUE(transient(sv::canceledError()));
}

TEST_F(ClientTest, SuccessBodies) {
  // A blank answer where a record is expected is an error, not an empty record.
  for (const char* blank : {"", " \n\t"}) {
    // The blank bodies are printed in escaped form, since a bare space or newline would be
    // invisible in a failure report.
    SCOPED_TRACE(testing::PrintToString(blank));
    srv.reply(200, blank);
    auto none = get(client(), "/v1/me");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "skelvaneapi: decode GET /v1/me: unexpected end of JSON input");
  }
  // A call without a record to read takes a blank answer as success.
  srv.reply(204, "");
  EXPECT_FALSE(client().roundTrip(ctx, {.method = "DELETE", .path = "/v1/keys/k"}).error());

  srv.reply(200, R"({"id":"u1","email":"a@b.c","extra":[1,2]})");
  auto w = get(client(), "/v1/me");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->id, "u1");
  EXPECT_EQ(w->email, "a@b.c");

  // A success status with a body that is not JSON is a decoding error, not a service error. Only
  // its start is fixed here; the size check requires some reason after it without tying the test
  // to the parser's wording.
  srv.reply(200, "<html>oops</html>");
  sv::Error e = get(client(), "/v1/me").error();
  EXPECT_TRUE(e.message().starts_with("skelvaneapi: decode GET /v1/me: ")) << e.message();
  EXPECT_GT(e.message().size(), std::string("skelvaneapi: decode GET /v1/me: ").size());
  EXPECT_EQ(e.as<APIError>(), nullptr);
}

TEST_F(ClientTest, HeadersSetOnce) {
  srv.replyAlways(200, "{}");
  Client api = client(std::make_shared<StaticToken>("svk_abc"));
  api.UserAgent = "skelvane-cli/test";
  const Who body{"i", "e"};
  // The reply {} has neither field, yet it decodes without an error; only a blank answer is
  // refused.
  auto sent =
      api.send<Who>(ctx, {.method = "POST", .path = "/v1/x", .idempotencyKey = "ik_1"}, body);
  ASSERT_TRUE(sent) << sent.error().message();
  Client bearer = client(std::make_shared<StaticToken>("tok123"));
  ASSERT_TRUE(get(bearer, "/v1/y"));
  // The client has a token, but this request asks for no authentication, so neither credential
  // header may appear on it.
  ASSERT_TRUE(
      bearer.send<Who>(ctx, {.method = "POST", .path = "/v1/auth", .auth = Auth::none}, body));

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  // Headers are kept in a multimap, where find would hide a second copy; counting shows that a
  // header was set once.
  auto count = [](const httplib::Headers& h, const char* k) { return h.count(k); };
  const auto& k = seen[0].headers;
  EXPECT_EQ(seen[0].body, R"({"id":"i","email":"e"})");
  // The kind of credential decides the header: the svk_ key travels in X-API-Key and the other
  // token as a bearer token, never both at once.
  EXPECT_EQ(count(k, "X-API-Key"), 1u);
  EXPECT_EQ(k.find("X-API-Key")->second, "svk_abc");
  EXPECT_EQ(count(k, "Authorization"), 0u);
  EXPECT_EQ(k.find("Accept")->second, "application/json");
  EXPECT_EQ(count(k, "Content-Type"), 1u);
  EXPECT_EQ(k.find("Content-Type")->second, "application/json");
  EXPECT_EQ(k.find("User-Agent")->second, "skelvane-cli/test");
  EXPECT_EQ(k.find("Idempotency-Key")->second, "ik_1");

  const auto& b = seen[1].headers;
  EXPECT_EQ(b.find("Authorization")->second, "Bearer tok123");
  EXPECT_EQ(count(b, "X-API-Key"), 0u);
  EXPECT_EQ(count(b, "Content-Type"), 0u);
  EXPECT_EQ(count(b, "Idempotency-Key"), 0u);

  const auto& u = seen[2].headers;
  EXPECT_EQ(count(u, "Authorization") + count(u, "X-API-Key"), 0u);
}

TEST_F(ClientTest, TokenFailureSendsNothing) {
  struct Failing : TokenSource {
    sv::Result<std::string> Token(const sv::Context&) override {
      return sv::Error::make("not logged in; run `skelvane login`");
    }
  };
  // The token source's own error is passed on without a prefix, so the user sees the advice as
  // written.
  EXPECT_EQ(get(client(std::make_shared<Failing>()), "/v1/me").error().message(),
            "not logged in; run `skelvane login`");
  EXPECT_TRUE(srv.seen().empty());
}

TEST_F(ClientTest, IdentifiersEscapedAsOneSegment) {
  srv.replyAlways(200, "{}");
  // Only the identifier is escaped, while the suffix keeps its slash. The colon and the at sign in
  // the second identifier may stand in a path segment as they are.
  ASSERT_TRUE(get(client(), mpath("a/b c?d", "/connection-info")));
  ASSERT_TRUE(get(client(), mpath("x:y@z")));
  auto seen = srv.seen();
  EXPECT_EQ(seen[0].target, "/v1/machines/a%2Fb%20c%3Fd/connection-info");
  EXPECT_EQ(seen[1].target, "/v1/machines/x:y@z");
}

TEST_F(ClientTest, AnswerBodyCappedAt16MiB) {
  // A valid 17 MiB document: only its first 16 MiB are read, and the error says why.
  const std::string big = "{\"id\":\"" + std::string(17 << 20, 'a') + "\"}";
  srv.reply(200, big);
  // Cutting the answer at the cap would leave broken JSON, so the size has to be reported in place
  // of a misleading decoding error.
  sv::Error e = get(client(), "/v1/me").error();
  EXPECT_EQ(e.message(), "skelvaneapi: GET /v1/me: answer larger than 16 MiB");
  // Exactly at the cap is still whole.
  srv.reply(200, "{\"id\":\"" + std::string((16 << 20) - 9, 'a') + "\"}");
  ASSERT_TRUE(get(client(), "/v1/me"));

  // The JSON around the id takes 9 bytes, 7 before and 2 after. Taking off 9 gives exactly
  // 16777216 bytes above; taking off 10 gives one byte less here.
  srv.reply(200, "{\"id\":\"" + std::string((16 << 20) - 10, 'a') + "\"}");
  auto w = get(client(), "/v1/me");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->id.size(), (16u << 20) - 10);
}

// The real network is the subject: the request the service holds for up to 30 s is ended by
// the cancellation, so the bound is far below the hold yet generous for a loaded machine.
TEST_F(ClientTest, CancellationEndsRequestAtOnce) {
  // Shared, as the held request may look at it once more after the test body has ended.
  auto released = std::make_shared<std::atomic<bool>>(false);
  srv.handle([released](const httplib::Request&, httplib::Response& res) {
    // At most 3000 waits of 10 ms make the 30 s hold. The flag ends it early, so the server need
    // not sit out the full time.
    for (int i = 0; i < 3000 && !*released; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("{}", "application/json");
  });
  // The cancellation must come from another thread, because the call below blocks this one. The
  // 100 ms delay gives the request time to reach the server first.
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  sv::Error e = get(client(), "/v1/me").error();
  auto took = std::chrono::steady_clock::now() - t0;
  // The join comes before the checks, since destroying a thread that is still joinable ends the
  // whole program.
  canceller.join();
  *released = true;
  EXPECT_TRUE(e.is<sv::CanceledError>()) << e.message();
  EXPECT_LT(took, std::chrono::seconds(10));
}

// A copy with a limit of its own ends its held request at that limit, with the HTTP client's
// time-out error; the original keeps the HTTP client's limit (two minutes here) for its calls.
TEST_F(ClientTest, ACopyWithItsOwnTimeOutEndsItsRequestsThen) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  srv.handle([released](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 3000 && !*released; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content(R"({"id":"u_1"})", "application/json");
  });
  Client original = client();
  Client hasty = original;
  hasty.Timeout = std::chrono::milliseconds(250);
  // Nothing has released the hold yet, so only the copy's own 250 ms limit can end this call.
  sv::Error e = get(hasty, "/v1/me").error();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "Get \"" + srv.url() + "/v1/me\": request timed out after 250ms");

  // The original waits the hold out.
  std::thread releaser([released] {
    // The hold lasts 500 ms, twice the copy's limit, so the call below would fail if setting the
    // limit on the copy had changed the original.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    *released = true;
  });
  auto w = get(original, "/v1/me");
  // This join must stand before the ASSERT, which returns from the test on failure and would
  // destroy a joinable thread.
  releaser.join();
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->id, "u_1");
}

TEST_F(ClientTest, RoundTripGivesTheAnswerAsReceived) {
  srv.reply(201, " {\"a\": 1}\n");
  // The raw call changes neither side: the query stays in the target, the body is sent as given,
  // and the answer keeps its spaces and its newline.
  auto got = client().roundTrip(ctx, {.method = "PUT", .path = "/v1/raw?x=1", .body = "[1]"});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, " {\"a\": 1}\n");
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/v1/raw?x=1");
  EXPECT_EQ(seen[0].body, "[1]");
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
}

// Without an HTTP client nothing is tried, not even the credential.
TEST(ClientWithoutHTTP, EveryCallFails) {
  // Asking this source for a token gives an error of its own, so a wrong order of checks would
  // show up as a different message.
  struct Asked : TokenSource {
    sv::Result<std::string> Token(const sv::Context&) override {
      return sv::Error::make("credential asked for");
    }
  };
  const Client c = NewClient("http://127.0.0.1:1", nullptr, std::make_shared<Asked>());
  sv::Context ctx;
  EXPECT_EQ(c.Me(ctx).error().message(), "skelvaneapi: no HTTP client");
  EXPECT_EQ(c.Logout(ctx).message(), "skelvaneapi: no HTTP client");
  EXPECT_EQ(c.GetOperation(ctx, "op_1").error().message(), "skelvaneapi: no HTTP client");
}

TEST(IdempotencyKey, FormatAndUniqueness) {
  std::set<std::string> keys;
  for (int i = 0; i < 200; ++i) {
    auto made = NewIdempotencyKey();
    ASSERT_TRUE(made) << made.error().message();
    const std::string& k = *made;
    // The length is 3 for the prefix plus 32 characters from a to z and 2 to 7, the lower-case
    // base32 alphabet. At 5 bits each, they can carry 160 bits.
    ASSERT_EQ(k.size(), 35u);
    ASSERT_TRUE(k.starts_with("ik_"));
    for (char c : k.substr(3)) ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')) << k;
    keys.insert(k);
  }
  // The set drops duplicates, so a single repeated key would make it smaller than 200.
  EXPECT_EQ(keys.size(), 200u);
}

TEST(MissingKey, Message) {
  EXPECT_EQ(missingKeyError().message(), "skelvaneapi: idempotency key required");
}

TEST(NewClientTest, TrimsSlashesAndCarriesKey) {
  // Construction accepts a null HTTP client. Only the slashes at the end of the address are
  // removed, and the two after the scheme stay.
  Client c = NewAPIKeyClient("http://h:1///", nullptr, "svk_k");
  EXPECT_EQ(c.BaseURL, "http://h:1");
  sv::Context ctx;
  EXPECT_EQ(*c.Tokens->Token(ctx), "svk_k");
}

}  // namespace
}  // namespace skelvaneapi
