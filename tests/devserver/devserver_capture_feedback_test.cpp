// The devserver standing in for the analytics capture endpoint (/batch/) and the feedback
// service (/v1/feedback): what each takes and keeps, what each refuses and how, and the
// injected faults the program's tests rely on.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "tests/devserver/sandbox_changes_fixture.h"

namespace sv::e2e {
namespace {

using nlohmann::json;

// The adjacent raw literals join into one JSON text, which the dump checks compare byte for byte.
// The request log test searches for this distinct_id, u_1, so if the value changes here, that
// search must change with it or it proves nothing.
const std::string kBatch =
    R"({"api_key":"phc_k","batch":[{"event":"command","distinct_id":"u_1","properties":)"
    R"({"command":"ls","$lib":"skelvane"},"timestamp":"2025-06-01T12:00:00.000Z"}]})";
// Holds a good value for every key the service demands, so a test can spoil one key at a time and
// know which one caused the refusal. The token inside detail is what the request log test looks
// for.
const std::string kReport =
    R"({"type":"bug","component":"cli","severity":"minor","title":"ls hangs",)"
    R"("detail":"it waits for ever on token sk-pasted-secret","version":"1.2.3"})";

// Each stand-in: where bodies go, where they are read back, what a good one gets.
struct StandIn {
  // key names the array inside the dump. answer is the whole body that the first accepted request
  // gets, so for feedback it holds only while the server has numbered no report yet.
  std::string path, dump, key, body, answer;
};

// The order counts: the request log test posts in this order and matches entry i of the log to
// element i here.
const StandIn kStandIns[] = {
    {"/batch/", "/_dev/capture", "batches", kBatch, R"({"status":1})"},
    {"/v1/feedback", "/_dev/feedback", "reports", kReport,
     R"({"id":"fb_1","status":"received"})"},
};

class StandInsTest : public SandboxChangesTest {
 protected:
  // A POST without credentials, as the program sends to both.
  httplib::Result rawPost(const std::string& path, const std::string& body) {
    // The result may hold no response at all, which is what the dropped connection check needs to
    // see; post() treats that same outcome as a failure.
    return client().Post(path, body, "application/json");
  }
  // A missing response is recorded as a failure and an empty Answer comes back, so the caller's
  // own checks still run. The body is parsed with exceptions off: text that is not JSON gives a
  // discarded value instead of a throw, and the raw text stays available.
  Answer post(const std::string& path, const std::string& body) {
    auto res = rawPost(path, body);
    EXPECT_TRUE(res) << path << ": " << httplib::to_string(res.error());
    if (!res) return {};
    return {res->status, json::parse(res->body, nullptr, false), res->body,
            res->get_header_value("X-Request-Id")};
  }
  // The text of GET path, after checking it is a 200.
  std::string dump(const std::string& path) {
    auto a = send("GET", path);
    EXPECT_EQ(a.status, 200) << a.text;
    return a.text;
  }
  // The assertion leaves only this helper, not the calling test, which goes on without the fault.
  // ASSERT_EQ also needs the function to return void.
  void addFault(const json& fault) {
    auto a = send("POST", "/_dev/faults", fault.dump());
    ASSERT_EQ(a.status, 204) << a.text;
  }
};

TEST_F(StandInsTest, CaptureKeepsAcceptedBatchesExactlyAsSent) {
  // A fatal failure inside start() returns from start() alone; this wrapper makes the test stop
  // too, rather than send requests to a server that is not up.
  ASSERT_NO_FATAL_FAILURE(start());
  // Key order, spacing and escapes survive; events may carry any other keys; an empty batch
  // holds no event that could be wrong.
  const std::string sent[] = {
      kBatch,
      "{ \"batch\" : [ {\"distinct_id\":\"u_2\",\"event\":\"$identify\",\"$set\":{\"login\":"
      "\"d\\u00e9mo\"}} , {\"event\":\"command\",\"distinct_id\":\"u_2\"} ],\n"
      "  \"api_key\":\"phc_k\", \"extra\":null }",
      R"({"api_key":"phc_k","batch":[]})",
  };
  for (const auto& body : sent) {
    SCOPED_TRACE(body);
    auto a = post("/batch/", body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.text, R"({"status":1})");
  }
  EXPECT_EQ(dump("/_dev/capture"),
            R"({"batches":[)" + sent[0] + "," + sent[1] + "," + sent[2] + "]}");
  EXPECT_EQ(json::parse(dump("/_dev/capture"))["batches"][1]["batch"][0]["$set"]["login"],
            "d\u00e9mo");

  // Credentials, when sent, change nothing.
  auto withToken = send("POST", "/batch/", kBatch);
  EXPECT_EQ(withToken.status, 200) << withToken.text;
  // Three bodies from the loop and this one make four.
  EXPECT_EQ(json::parse(dump("/_dev/capture"))["batches"].size(), 4u);
}

TEST_F(StandInsTest, CaptureRefusesWhatIsNotABatch) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string noKey = R"(invalid batch: "api_key" must be a non-empty string)";
  const std::string noBatch = R"(invalid batch: "batch" must be an array of events)";
  struct Case {
    std::string body, message;
  };
  // A body that is cut short, empty or an array gets one and the same message. Event positions
  // count from zero: in the case with a good event followed by one without "event", the message
  // names batch[1].
  const Case cases[] = {
      {"[" + kBatch + "]", "request body is not a JSON object"},
      {"", "request body is not a JSON object"},
      {R"({"api_key":"phc_k","batch":[)", "request body is not a JSON object"},
      {R"({"batch":[]})", noKey},
      {R"({"api_key":"","batch":[]})", noKey},
      {R"({"api_key":null,"batch":[]})", noKey},
      {R"({"api_key":7,"batch":[]})", noKey},
      {R"({"api_key":"phc_k"})", noBatch},
      {R"({"api_key":"phc_k","batch":{"event":"command","distinct_id":"u"}})", noBatch},
      {R"({"api_key":"phc_k","batch":null})", noBatch},
      {R"({"api_key":"phc_k","batch":["command"]})",
       "invalid batch: batch[0]: each event must be an object"},
      {R"({"api_key":"phc_k","batch":[{"event":"command","distinct_id":"u"},{"distinct_id":"u"}]})",
       R"(invalid batch: batch[1]: "event" must be a non-empty string)"},
      {R"({"api_key":"phc_k","batch":[{"event":"","distinct_id":"u"}]})",
       R"(invalid batch: batch[0]: "event" must be a non-empty string)"},
      {R"({"api_key":"phc_k","batch":[{"event":"command"}]})",
       R"(invalid batch: batch[0]: "distinct_id" must be a non-empty string)"},
      {R"({"api_key":"phc_k","batch":[{"event":"command","distinct_id":42}]})",
       R"(invalid batch: batch[0]: "distinct_id" must be a non-empty string)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto a = post("/batch/", c.body);
    EXPECT_EQ(a.status, 400);
    // The body is not const, so looking up a missing key in an object yields null and a failed
    // comparison instead of undefined behaviour.
    EXPECT_EQ(a.body["error"]["code"], "bad_request") << a.text;
    EXPECT_EQ(a.body["error"]["message"], c.message);
    // The ID in the error body must equal the one in the X-Request-Id header, which post() stored
    // in the answer.
    EXPECT_EQ(a.body["error"]["requestId"], a.requestId);
  }
  // One good event does not save a batch: the case whose second event is bad leaves nothing behind
  // either.
  EXPECT_EQ(dump("/_dev/capture"), R"({"batches":[]})");
}

TEST_F(StandInsTest, FeedbackNumbersAndKeepsReports) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Differs from kReport on purpose: another key order, no version, and an extra key with a number
  // as its value. All of that is accepted and kept as sent.
  const std::string second =
      R"({"title":"x","detail":"y","severity":"blocker","component":"docs","type":"other",)"
      R"("reporter_id":7})";
  auto first = post("/v1/feedback", kReport);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.text, R"({"id":"fb_1","status":"received"})");
  auto next = post("/v1/feedback", second);
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.text, R"({"id":"fb_2","status":"received"})");
  EXPECT_EQ(dump("/_dev/feedback"), R"({"reports":[)" + kReport + "," + second + "]}");

  // Each allowed value of each choice is taken.
  const std::pair<std::string, std::vector<std::string>> choices[] = {
      {"type", {"bug", "feature-request", "friction", "other"}},
      {"component", {"cli", "api", "sandbox", "dashboard", "skills", "docs", "other"}},
      {"severity", {"blocker", "major", "minor"}},
  };
  for (const auto& [key, values] : choices)
    for (const auto& value : values) {
      SCOPED_TRACE(key + "=" + value);
      // Starts from a fresh copy of kReport each time, so only one key differs from a report
      // already known to be accepted.
      json report = json::parse(kReport);
      report[key] = value;
      EXPECT_EQ(post("/v1/feedback", report.dump()).status, 200);
    }
  // The two reports above plus 4 types, 7 components and 3 severities: 2 + 14 = 16.
  EXPECT_EQ(json::parse(dump("/_dev/feedback"))["reports"].size(), 16u);
}

TEST_F(StandInsTest, FeedbackRefusalsNameTheFirstBadKey) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string types = "type must be one of bug, feature-request, friction, other";
  // kReport with key set to value (a JSON text), or taken out when value is empty.
  auto with = [](const std::string& key, const std::string& value) {
    json report = json::parse(kReport);
    if (value.empty())
      report.erase(key);
    else
      report[key] = json::parse(value);
    return report.dump();
  };
  struct Case {
    std::string body, error;
  };
  // Keys are checked in the order type, component, severity, title, detail, wherever they stand in
  // the body: {"title":"","component":"web"} is told about type. Absent, null and empty all count
  // as "is required"; another value outside a choice gets the list, and a title or detail that is
  // not text gets "must be a string". Choices are case-sensitive, so "Bug" is refused.
  const Case cases[] = {
      {"[]", "request body is not a JSON object"},
      {"not json", "request body is not a JSON object"},
      {"{}", "type is required"},
      {R"({"title":"","component":"web"})", "type is required"},
      {with("type", ""), "type is required"},
      {with("type", "null"), "type is required"},
      {with("type", R"("")"), "type is required"},
      {with("type", R"("question")"), types},
      {with("type", R"("Bug")"), types},
      {with("type", R"(["bug"])"), types},
      {R"({"type":"bug","title":""})", "component is required"},
      {with("component", R"("web")"),
       "component must be one of cli, api, sandbox, dashboard, skills, docs, other"},
      {with("severity", ""), "severity is required"},
      {with("severity", R"("critical")"), "severity must be one of blocker, major, minor"},
      {with("title", ""), "title is required"},
      {with("title", R"("")"), "title is required"},
      {with("title", "5"), "title must be a string"},
      {with("detail", "null"), "detail is required"},
      {with("detail", R"({"text":"x"})"), "detail must be a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto a = post("/v1/feedback", c.body);
    EXPECT_EQ(a.status, 400);
    // This error is flat, unlike the nested one of the capture endpoint. The message is pasted in
    // without escaping, which works because none of the messages holds a quote.
    EXPECT_EQ(a.text, R"({"status":"error","error":")" + c.error + R"("})");
  }
  EXPECT_EQ(dump("/_dev/feedback"), R"({"reports":[]})");
  // Refusals use up no report number.
  EXPECT_EQ(post("/v1/feedback", kReport).body["id"], "fb_1");
}

TEST_F(StandInsTest, DeleteForgetsWhatWasReceived) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (const auto& s : kStandIns) {
    SCOPED_TRACE(s.path);
    ASSERT_EQ(post(s.path, s.body).status, 200);
    EXPECT_EQ(send("DELETE", s.dump).status, 204);
    EXPECT_EQ(dump(s.dump), R"({")" + s.key + R"(":[]})");
    ASSERT_EQ(post(s.path, s.body).status, 200);
    // The second post shows that deleting empties the store without stopping it from taking more.
    EXPECT_EQ(dump(s.dump), R"({")" + s.key + R"(":[)" + s.body + "]}");
  }
  // Report numbers go on: an ID is never given twice.
  EXPECT_EQ(post("/v1/feedback", kReport).body["id"], "fb_3");
}

TEST_F(StandInsTest, RequestLogListsTheRequestsButNoBody) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (const auto& s : kStandIns) ASSERT_EQ(post(s.path, s.body).status, 200);
  auto log = dump("/_dev/requests");
  auto requests = json::parse(log)["requests"];
  // Fatal, because the loop below uses the same index into kStandIns. The count of two also means
  // the GET that reads the log is not listed in it.
  ASSERT_EQ(requests.size(), 2u) << log;
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["method"], "POST");
    EXPECT_EQ(requests[i]["path"], kStandIns[i].path);
  }
  EXPECT_EQ(log.find("sk-pasted-secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("u_1"), std::string::npos) << log;
}

TEST_F(StandInsTest, InjectedFaultsActOnBothPaths) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  auto clock = this->clock();
  // Declared outside the loop because both passes share one clock: the first delay ends 90 seconds
  // after kFakeStart, the second 180 seconds after it.
  std::string now = kFakeStart;
  for (const auto& s : kStandIns) {
    SCOPED_TRACE(s.path);
    const std::string none = R"({")" + s.key + R"(":[]})";
    // An empty 200: the fault answers, so nothing is kept.
    addFault({{"path", s.path}, {"status", 200}, {"body", "{}"}});
    auto empty = post(s.path, s.body);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.text, "{}");
    EXPECT_EQ(dump(s.dump), none);

    // A dropped connection: no answer, nothing kept.
    addFault({{"path", s.path}, {"drop", true}});
    // Uses rawPost because post() would record the missing response as a test failure.
    auto dropped = rawPost(s.path, s.body);
    EXPECT_FALSE(dropped);
    EXPECT_EQ(dump(s.dump), none);

    // A silent endpoint: held until the clock reaches the delay's end, then answered and
    // kept as usual.
    addFault({{"path", s.path}, {"delayMs", 90000}});
    // Sent from another thread, since the request blocks until this thread moves the clock.
    auto held = std::async(std::launch::async, [&] { return post(s.path, s.body); });
    now = timeAfter(now, "90s");
    auto late = clock.answerAt(held, "fault delay", now);
    EXPECT_EQ(late.status, 200);
    // For feedback this is still fb_1: the two requests that the earlier faults answered used up
    // no number.
    EXPECT_EQ(late.text, s.answer);
    EXPECT_EQ(dump(s.dump), R"({")" + s.key + R"(":[)" + s.body + "]}");
  }
}

}  // namespace
}  // namespace sv::e2e
