// The devserver spoken to over HTTP(S) the way the program will; in the test's process, except
// for what is about the process itself (its output, exit status and signals).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "internal/time.h"
#include "tests/devserver/inprocess_server.h"
#include "tests/e2e/devserver_clock.h"
#include "tests/e2e/devserver_process.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"
#include "tests/e2e/test_certs.h"

namespace sv::e2e {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Gives each test a server of its own, so faults, logged requests and clock changes do not carry
// over. Tests that need options or a real process replace it with restart().
class DevserverTest : public ::testing::Test {
 protected:
  void SetUp() override { restart({}); }

  // Replaces the server with one started with these options.
  void restart(std::vector<std::string> args,
               TestDevserver::Kind kind = TestDevserver::Kind::InProcess) {
    // The old server goes before the new one starts. If the start then fails, server_ stays empty
    // and the assertion leaves only this method, so tests call restart() inside
    // ASSERT_NO_FATAL_FAILURE.
    server_.reset();
    auto s = TestDevserver::start({.args = std::move(args)}, kind);
    ASSERT_TRUE(s) << s.error().message();
    server_.emplace(std::move(*s));
  }

  // Each call makes a new client for the current server's address, so a request waiting in another
  // thread shares no connection with the test's own, and a client asked for after restart()
  // reaches the new server.
  httplib::Client client() const {
    httplib::Client c(server_->url());
    c.set_connection_timeout(std::chrono::seconds(5));
    // Bounds how long a test hangs on a server that does not answer; waits longer than this need
    // the fake clock or a request whose result is not looked at.
    c.set_read_timeout(std::chrono::seconds(10));
    return c;
  }

  // Installs a fault through the server's own endpoint. A fault without a count serves one request
  // and is then used up, as the tests below show by asking twice.
  void addFault(const json& fault) {
    auto res = client().Post("/_dev/faults", fault.dump(), "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 204) << res->body;
  }

  std::optional<TestDevserver> server_;
};

// The error object of an answer, after checking its shape and its agreement with the
// X-Request-Id header.
json errorOf(const httplib::Result& res) {
  // Checks here are EXPECTs because ASSERT macros cannot be used in a function that returns a
  // value. On failure a null json comes back; indexing it gives null, so the caller's comparisons
  // fail instead of throwing.
  EXPECT_TRUE(res) << httplib::to_string(res.error());
  if (!res) return json();
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // Parsing without exceptions turns a body that is not JSON into a discarded value, which the
  // next check reports along with the text.
  auto body = json::parse(res->body, nullptr, false);
  EXPECT_TRUE(body.is_object() && body.contains("error")) << res->body;
  if (!body.is_object() || !body.contains("error")) return json();
  EXPECT_EQ(body["error"]["requestId"], res->get_header_value("X-Request-Id"));
  return body["error"];
}

TEST_F(DevserverTest, UnknownPathAnswersTheErrorObjectExactly) {
  auto res = client().Get("/v1/nope");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  std::string id = res->get_header_value("X-Request-Id");
  EXPECT_TRUE(std::regex_match(id, std::regex("req_[0-9a-f]{16}"))) << id;
  // The whole body is compared as text, so the order of the keys and the lack of spaces count too.
  // Doubled braces are fmt's way of writing a single one.
  EXPECT_EQ(res->body, fmt::format(R"({{"error":{{"code":"not_found","message":"no such )"
                                   R"(endpoint: GET /v1/nope","requestId":"{}",)"
                                   R"("retryable":false,"operationId":null}}}})",
                                   id));

  // The same request sent again gets a new ID, so IDs belong to requests and not to paths.
  auto again = client().Get("/v1/nope");
  ASSERT_TRUE(again);
  EXPECT_NE(again->get_header_value("X-Request-Id"), id);
}

TEST_F(DevserverTest, KnownPathWithOtherMethodAnswers405) {
  auto res = client().Put("/_dev/requests", "", "application/json");
  auto err = errorOf(res);
  EXPECT_EQ(res->status, 405);
  EXPECT_EQ(res->get_header_value("Allow"), "GET, DELETE");
  // There is no code of its own for a wrong method: the status says 405 while the code is
  // bad_request.
  EXPECT_EQ(err["code"], "bad_request");
  EXPECT_EQ(err["message"], "method not allowed: PUT /_dev/requests (allowed: GET, DELETE)");
}

// Allow lists the methods in the order the routing table holds them; paths that two patterns
// take (an invite's revoke is also under DELETE /v1/admin/invites/.+) list both.
TEST_F(DevserverTest, AllowListsEveryMethodOfThePath) {
  struct Case {
    const char* path;
    const char* allowed;
  };
  const Case cases[] = {
      {"/v1/keys", "POST, GET"},
      {"/v1/keys/key_1", "DELETE"},
      {"/v1/admin/invites", "GET, POST"},
      {"/v1/admin/invites/inv_1/revoke", "POST, DELETE"},
      {"/v1/me", "GET"},
      {"/_dev/faults", "POST, DELETE"},
      {"/_dev/clock", "GET, POST"},
      {"/_dev/capture", "GET, DELETE"},
      {"/_dev/feedback", "GET, DELETE"},
  };
  // PUT is in none of the lists above, so it is refused on every one of these paths and brings out
  // the Allow header.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = client().Put(c.path, "", "application/json");
    auto err = errorOf(res);
    // errorOf() has only noted a failed request, so this stops the test before res is
    // dereferenced.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 405);
    EXPECT_EQ(res->get_header_value("Allow"), c.allowed);
    EXPECT_EQ(err["message"],
              fmt::format("method not allowed: PUT {} (allowed: {})", c.path, c.allowed));
  }
}

TEST_F(DevserverTest, InjectedStatusesCarryTheirCode) {
  struct Case {
    int status;
    const char* code;
    bool retryable;
  };
  // Of the server errors only 502, 503 and 504 are marked as worth retrying; 500 has the same
  // code, internal, but is not. A client therefore has to read retryable and cannot go by the code
  // alone.
  const Case cases[] = {
      {401, "unauthenticated", false}, {403, "permission_denied", false}, {404, "not_found", false},
      {429, "quota_exceeded", false},  {409, "bad_request", false},       {500, "internal", false},
      {502, "internal", true},         {503, "internal", true},           {504, "internal", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A path for each status keeps a fault left over from one case from answering another.
    std::string path = fmt::format("/v1/status/{}", c.status);
    addFault({{"path", path}, {"status", c.status}});
    auto res = client().Get(path);
    auto err = errorOf(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(err["code"], c.code);
    EXPECT_EQ(err["retryable"], c.retryable);
    EXPECT_EQ(err["message"], "injected fault: GET " + path);
    EXPECT_TRUE(err["operationId"].is_null());
  }
}

TEST_F(DevserverTest, FaultAppliesToItsMethodForCountRequestsThenStops) {
  // The method is given in lower case and still has to match GET.
  addFault({{"path", "/v1/unrouted"}, {"method", "get"}, {"status", 503}, {"count", 2}});
  // A request with another method passes by the fault and does not use up its count, so both 503
  // answers are still to come.
  EXPECT_EQ(client().Post("/v1/unrouted", "{}", "application/json")->status, 404);
  EXPECT_EQ(client().Get("/v1/unrouted")->status, 503);
  // The query takes no part in matching the path, and this request counts as the second of two;
  // the next GET is back to the normal 404.
  EXPECT_EQ(client().Get("/v1/unrouted?x=1")->status, 503);
  EXPECT_EQ(client().Get("/v1/unrouted")->status, 404);
}

TEST_F(DevserverTest, FaultSendsARawBody) {
  addFault({{"path", "/v1/html"}, {"status", 502}, {"body", "<html>bad gateway</html>"}});
  // A fault can also make a path that has no route succeed, here with a body that is not JSON
  // although the status is 200.
  addFault({{"path", "/v1/unrouted"}, {"status", 200}, {"body", "not json"}});
  auto html = client().Get("/v1/html");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->status, 502);
  EXPECT_EQ(html->body, "<html>bad gateway</html>");
  auto ok = client().Get("/v1/unrouted");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "not json");
}

TEST_F(DevserverTest, FaultDelaysThenAnswersNormally) {
  // On a fake clock the delay passes only when the test moves the time, so nothing here depends on
  // how fast the machine is.
  ASSERT_NO_FATAL_FAILURE(restart({"--fake-clock", kFakeStart}));
  // Built after the restart, since it has to speak to the new server's address.
  FakeClock clock(server_->url());
  addFault({{"path", "/v1/slow"}, {"delayMs", 300}});
  // The request has to wait in another thread, because this one must move the clock that ends the
  // delay.
  auto res = std::async(std::launch::async, [this] { return client().Get("/v1/slow"); });
  // The fault gives no status, so once 300ms have passed the request is routed as usual and ends
  // in the 404 of an unknown path.
  EXPECT_EQ(errorOf(clock.answerAt(res, "fault delay", timeAfter(kFakeStart, "300ms")))["code"],
            "not_found");
}

TEST_F(DevserverTest, FaultDropsTheConnectionWithoutAnswer) {
  addFault({{"path", "/v1/unrouted"}, {"drop", true}});
  auto res = client().Get("/v1/unrouted");
  EXPECT_FALSE(res);
  // A read error means that the connection was made and the request sent, and only the answer is
  // missing.
  EXPECT_EQ(res.error(), httplib::Error::Read);
  EXPECT_EQ(client().Get("/v1/unrouted")->status, 404);
}

TEST_F(DevserverTest, ClearingFaultsRestoresNormalAnswers) {
  // With a count of 5 the fault would still be waiting for the GET below, so the 404 there can
  // only come from the clearing.
  addFault({{"path", "/v1/unrouted"}, {"status", 500}, {"count", 5}});
  auto res = client().Delete("/_dev/faults");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(client().Get("/v1/unrouted")->status, 404);
}

TEST_F(DevserverTest, InvalidFaultsAreRefused) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Each body breaks a rule of its own, and the text must name it. A null is refused like any
  // wrong type and not taken as a missing key. Since faults cannot apply to /_dev/ paths, none can
  // get in the way of clearing them.
  const Case cases[] = {
      {"not json", "request body is not a JSON object"},
      {R"({"status":500})", "invalid fault: path must be a text beginning with /"},
      {R"({"path":"/_dev/requests","status":500})",
       "invalid fault: faults cannot apply to /_dev/ paths"},
      {R"({"path":"/v1/x","status":500,"cnt":2})", "invalid fault: unknown key \"cnt\""},
      {R"({"path":"/v1/x","status":99})", "invalid fault: status must be 0 or 200 to 599"},
      {R"({"path":"/v1/x","status":500,"count":0})",
       "invalid fault: count must be between 1 and 1073741824"},
      {R"({"path":"/v1/x"})", "invalid fault: fault does nothing: give status, delayMs or drop"},
      {R"({"path":"/v1/x","drop":true,"status":500})",
       "invalid fault: drop and status exclude each other"},
      {R"({"path":"/v1/x","body":"x"})", "invalid fault: body needs a status"},
      {R"({"path":"/v1/x","status":"500"})", "invalid fault: status must be an integer"},
      {R"({"path":"/v1/x","status":500,"method":null})", "invalid fault: method must be a text"},
      {R"({"path":"/v1/x","status":500,"body":null})", "invalid fault: body must be a text"},
      {R"({"path":"/v1/x","drop":null})", "invalid fault: drop must be true or false"},
      {R"({"path":null,"status":500})", "invalid fault: path must be a text beginning with /"},
      {R"({"path":"v1/x","status":500})", "invalid fault: path must be a text beginning with /"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = client().Post("/_dev/faults", c.body, "application/json");
    auto err = errorOf(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(err["code"], "bad_request");
    EXPECT_EQ(err["message"], c.message);
  }
  // No refused fault was kept in part: most of the bodies name this path, and it still answers as
  // an unknown one.
  EXPECT_EQ(client().Get("/v1/x")->status, 404);
}

TEST_F(DevserverTest, RequestLogRecordsWhatClientsSent) {
  httplib::Headers headers = {{"Authorization", "Bearer tok"}, {"X-API-Key", "svk_k"},
                              {"Idempotency-Key", "ik_abc"},   {"User-Agent", "skelvane/test"},
                              {"Accept", "application/json"},  {"X-Other", "not logged"}};
  auto c = client();
  // The path and query must come back as they were sent: a decoded %2F would look like one more
  // path segment, and %20 would turn into a space.
  ASSERT_TRUE(c.Get("/v1/machines/a%2Fb?wait=25s&x=%20", headers));
  ASSERT_TRUE(
      c.Post("/v1/machines", httplib::Headers{{"User-Agent", "ua"}}, "{}", "application/json"));

  auto res = c.Get("/_dev/requests");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  auto log = json::parse(res->body)["requests"];
  // Only the two requests under /v1/ are there; reading the log does not add to it. They stand in
  // the order they were sent.
  ASSERT_EQ(log.size(), 2u) << res->body;
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/v1/machines/a%2Fb");
  EXPECT_EQ(log[0]["query"], "wait=25s&x=%20");
  // The whole object is compared, so one extra header would fail the test. Neither X-Other nor the
  // Host header that httplib adds is recorded.
  EXPECT_EQ(log[0]["headers"], json({{"Authorization", "Bearer tok"},
                                     {"X-API-Key", "svk_k"},
                                     {"Idempotency-Key", "ik_abc"},
                                     {"User-Agent", "skelvane/test"},
                                     {"Accept", "application/json"}}));
  EXPECT_TRUE(
      std::regex_match(log[0]["requestId"].get<std::string>(), std::regex("req_[0-9a-f]{16}")));
  EXPECT_EQ(log[1]["method"], "POST");
  EXPECT_EQ(log[1]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(log[1]["headers"]["User-Agent"], "ua");
  // A header that was not sent is missing from the log, not present with an empty value.
  EXPECT_FALSE(log[1]["headers"].contains("Authorization"));

  ASSERT_EQ(c.Delete("/_dev/requests")->status, 204);
  EXPECT_EQ(json::parse(c.Get("/_dev/requests")->body)["requests"], json::array());
}

TEST_F(DevserverTest, ARoutedRequestIsLoggedOnceUnderTheOneIdItsAnswerCarries) {
  // Routes of the table and of the old kind, answered and refused alike.
  const std::pair<std::string, int> requests[] = {
      {"/v1/templates", 401}, {"/v1/ports", 401}, {"/v1/machines", 401}, {"/v1/unrouted", 404}};
  for (const auto& [path, status] : requests) {
    SCOPED_TRACE(path);
    // The log is emptied for each path, so the single entry expected below shows that this request
    // was recorded exactly once.
    ASSERT_EQ(client().Delete("/_dev/requests")->status, 204);
    auto res = client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    // Counted because get_header_value() gives only one value and would hide a second ID on the
    // answer.
    EXPECT_EQ(res->get_header_value_count("X-Request-Id"), 1u);
    auto log = json::parse(client().Get("/_dev/requests")->body)["requests"];
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["requestId"], res->get_header_value("X-Request-Id"));
    // With this the log, the header and the error body all carry the same ID, for refused requests
    // as well as for unknown paths.
    EXPECT_EQ(errorOf(res)["requestId"], log[0]["requestId"]);
  }
}

TEST_F(DevserverTest, OversizedBodyIsRefusedWithTheErrorObject) {
  // The limit is 1 MiB: 1048577 bytes are refused before routing matters, while the 1048576 bytes
  // sent below are taken and reach the 404 of a path that does not exist.
  auto res = client().Post("/v1/upload", std::string((1 << 20) + 1, 'x'), "text/plain");
  auto err = errorOf(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(err["code"], "bad_request");
  EXPECT_EQ(client().Post("/v1/upload", std::string(1 << 20, 'x'), "text/plain")->status, 404);
}

TEST_F(DevserverTest, StopEndsAWaitingRequestAndExitsZero) {
  // An exit status needs a real process, so the server started by SetUp() is replaced.
  ASSERT_NO_FATAL_FAILURE(restart({}, TestDevserver::Kind::Process));
  addFault({{"path", "/v1/slow"}, {"delayMs", 60000}});
  auto waiting = std::async(std::launch::async, [this] { return client().Get("/v1/slow"); });
  // The request is logged before its delay starts.
  for (int i = 0; i < 500; ++i) {
    // Stopping before the slow request has arrived would prove nothing, so the log is polled until
    // it shows up, for about 500 x 10ms = 5s at most.
    auto log = json::parse(client().Get("/_dev/requests")->body)["requests"];
    if (!log.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto t0 = Clock::now();
  EXPECT_EQ(server_->stop(), 0);
  // The injected delay is a minute, so a stop that waited for it could not stay below this limit.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  // What the request came back with does not matter, only that its thread is done before the test
  // ends.
  waiting.wait();
}

TEST_F(DevserverTest, TheClockIsTheSystemsUnlessFaked) {
  // Times taken on both sides of the request bracket the server's answer, so the check needs no
  // tolerance.
  auto before = fromSystemClock(std::chrono::system_clock::now());
  auto res = client().Get("/_dev/clock");
  auto after = fromSystemClock(std::chrono::system_clock::now());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto answer = json::parse(res->body);
  EXPECT_EQ(answer["fake"], false);
  EXPECT_TRUE(answer["waits"].is_array()) << answer;
  auto now = parseRFC3339Nano(answer["now"].get<std::string>());
  ASSERT_TRUE(now) << answer;
  EXPECT_LE(before, *now);
  EXPECT_LE(*now, after);
  auto moved = client().Post("/_dev/clock", R"({"advance":"1s"})", "application/json");
  EXPECT_EQ(moved->status, 409);
  EXPECT_EQ(errorOf(moved)["code"], "failed_precondition");
  EXPECT_EQ(errorOf(moved)["message"],
            "the clock is the system's; start skelvane-devserver with --fake-clock to move it");

  // A fake one keeps its start, in UTC, until moved.
  ASSERT_NO_FATAL_FAILURE(restart({"--fake-clock", "2025-06-01T12:00:00.5+02:00"}));
  // The start was given two hours ahead of UTC, so 12:00:00.5 reads back as 10:00:00.5Z. The
  // second reading shows that the clock stands still between requests.
  answer = json::parse(client().Get("/_dev/clock")->body);
  EXPECT_EQ(answer["now"], "2025-06-01T10:00:00.5Z");
  EXPECT_EQ(answer["fake"], true);
  EXPECT_EQ(json::parse(client().Get("/_dev/clock")->body)["now"], "2025-06-01T10:00:00.5Z");
  moved = client().Post("/_dev/clock", R"({"advance":"1m30.25s"})", "application/json");
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->status, 200) << moved->body;
  // 1m30.25s after 10:00:00.5 is 10:01:30.75, so fractions of a second are kept on both sides.
  EXPECT_EQ(json::parse(moved->body)["now"], "2025-06-01T10:01:30.75Z");
  EXPECT_EQ(json::parse(moved->body)["fake"], true);

  struct Case {
    std::string body, message;
  };
  // A bare number is refused too: the amount has to be a text with a unit, and the clock only
  // moves forward.
  const Case bad[] = {
      {"1s", "request body is not a JSON object"},
      {"{}", "invalid clock change: \"advance\" is required"},
      {R"({"advance":null})", "invalid clock change: \"advance\" must be a duration text"},
      {R"({"advance":60})", "invalid clock change: \"advance\" must be a duration text"},
      {R"({"advance":"-1s"})", "invalid clock change: \"advance\" must not be negative"},
      {R"({"advance":"soon"})",
       "invalid clock change: \"advance\": time: invalid duration \"soon\""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.body);
    auto refused = client().Post("/_dev/clock", c.body, "application/json");
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(errorOf(refused)["message"], c.message);
  }
  // The time is still that of the last good change, so no refused one moved the clock.
  EXPECT_EQ(json::parse(client().Get("/_dev/clock")->body)["now"], "2025-06-01T10:01:30.75Z");
}

TEST(Devserver, ExitsZeroOnSigtermAndSigint) {
  // Signals go to a whole process, so this uses a real one for each signal instead of the
  // in-process server.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    auto s = DevserverProcess::start();
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_TRUE(s->url().starts_with("http://127.0.0.1:")) << s->url();
    // A zero status shows that the program handled the signal and ended by itself and was not
    // killed by it.
    EXPECT_EQ(s->stop(sig), 0);
  }
}

TEST(Devserver, ServesHttpsWithTheGivenCertificate) {
  TempDir dir;
  auto certs = writeTestCerts(dir.path());
  ASSERT_TRUE(certs) << certs.error().message();
  // The process is waited for and asked for its port first; its address then has to say https, as
  // clients take the scheme from it.
  auto s = DevserverProcess::start({.tlsCert = certs->serverCert, .tlsKey = certs->serverKey});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->url(), fmt::format("https://127.0.0.1:{}", s->port()));

  httplib::SSLClient trusting("127.0.0.1", s->port());
  trusting.set_ca_cert_path(certs->caCert.c_str());
  // The client must really verify here: without it the request would succeed with whatever
  // certificate the server showed.
  trusting.enable_server_certificate_verification(true);
  auto res = trusting.Get("/v1/nope");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(errorOf(res)["code"], "not_found");

  // Another authority's certificates must not vouch for this server.
  TempDir other;
  auto otherCerts = writeTestCerts(other.path());
  ASSERT_TRUE(otherCerts) << otherCerts.error().message();
  httplib::SSLClient distrusting("127.0.0.1", s->port());
  distrusting.set_ca_cert_path(otherCerts->caCert.c_str());
  distrusting.enable_server_certificate_verification(true);
  auto refused = distrusting.Get("/v1/nope");
  EXPECT_FALSE(refused);
  // The kind of error matters: a refused connection would also give no result, but would say
  // nothing about the certificate.
  EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);
}

TEST(Devserver, BadOptionsExitTwoWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Values are given both as a separate argument and after an equals sign. The numbers and times
  // lie just outside their range where they can: 100001 against a limit of 100000, and one second
  // before 1970 or past the start of 2200.
  const Case cases[] = {
      {{"--port", "http"}, "invalid port \"http\": want 0 to 65535"},
      {{"--port=70000"}, "invalid port \"70000\": want 0 to 65535"},
      {{"--port"}, "--port needs a value"},
      {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
      {{"--addr", "0.0.0.0"}, "unknown option --addr"},
      {{"--seed-machines", "-1"}, "invalid --seed-machines \"-1\": want 0 to 100000"},
      {{"--seed-machines=100001"}, "invalid --seed-machines \"100001\": want 0 to 100000"},
      {{"--fake-clock", "soon"},
       "invalid --fake-clock \"soon\": want an RFC 3339 time from 1970 to 2200, like "
       "2025-06-01T12:00:00Z"},
      {{"--fake-clock=1969-12-31T23:59:59Z"},
       "invalid --fake-clock \"1969-12-31T23:59:59Z\": want an RFC 3339 time from 1970 to "
       "2200, like 2025-06-01T12:00:00Z"},
      {{"--fake-clock=2200-01-01T00:00:01Z"},
       "invalid --fake-clock \"2200-01-01T00:00:01Z\": want an RFC 3339 time from 1970 to "
       "2200, like 2025-06-01T12:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {kDevserverBin};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = runCommand({.argv = argv, .env = {}});
    ASSERT_TRUE(r) << r.error().message();
    // Status 2 is kept for a command line that is wrong in itself; a server that could not start
    // exits with 1, as the next test shows.
    EXPECT_EQ(r->status, 2);
    EXPECT_EQ(r->out, "");
    // Standard error is compared in full, so nothing may be printed besides the message and the
    // hint.
    EXPECT_EQ(r->err, "skelvane-devserver: " + c.message +
                          "\nRun 'skelvane-devserver --help' for usage.\n");
  }
}

TEST(Devserver, HelpAndUnusablePortOrCertificate) {
  auto help = runCommand({.argv = {kDevserverBin, "--help"}, .env = {}});
  ASSERT_TRUE(help) << help.error().message();
  EXPECT_EQ(help->status, 0);
  EXPECT_TRUE(help->out.starts_with("Usage: skelvane-devserver")) << help->out;

  // This server has to stay alive while the second one tries its port; it is stopped only when the
  // variable goes out of scope.
  auto first = DevserverProcess::start();
  ASSERT_TRUE(first) << first.error().message();
  auto taken =
      runCommand({.argv = {kDevserverBin, "--port", std::to_string(first->port())}, .env = {}});
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(taken->status, 1);
  EXPECT_TRUE(taken->err.starts_with(
      fmt::format("skelvane-devserver: cannot listen on 127.0.0.1:{}", first->port())))
      << taken->err;

  // Both options are given, which satisfies the rule that they go together, so the failure comes
  // from the files and the status is 1 and not 2.
  auto noCert = runCommand(
      {.argv = {kDevserverBin, "--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.pem"},
       .env = {}});
  ASSERT_TRUE(noCert) << noCert.error().message();
  EXPECT_EQ(noCert->status, 1);
  EXPECT_EQ(noCert->out, "");
}

}  // namespace
}  // namespace sv::e2e
