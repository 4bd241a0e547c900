/*
 * Tests the sending of event batches over real HTTP to a server on loopback, and the timestamp and
 * UUID helpers by themselves. A test queues answers on a CaptureEndpoint, sends through Send,
 * sendAll or send, then reads back the recorded requests to check bodies, batch sizes and order.
 * The answers must be queued before the sending starts, because the handler takes the next one as
 * soon as a request arrives. The server's threads and the test share the script and the record
 * under one mutex.
 */
#include "internal/posthog/posthog.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/json.h"

namespace sv::posthog {
namespace {

using namespace std::chrono_literals;

// A capture endpoint on loopback that answers POST /batch/ from a script and records what it
// was sent. Anything unscripted fails the test, and so does an answer left unused.
class CaptureEndpoint {
 public:
  struct Seen {
    std::string path, contentType, body;
  };

  CaptureEndpoint() {
    srv_.Post("/batch/", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread while the test may be calling answer() or seen().
      std::lock_guard lock(mu_);
      // Recorded before the script is looked at, so an unscripted request shows up in seen() too.
      seen_.push_back({req.path, req.get_header_value("Content-Type"), req.body});
      if (script_.empty()) {
        ADD_FAILURE() << "unscripted batch: " << req.body.substr(0, 200);
        res.status = 500;
        return;
      }
      // Copies the answer out, because pop_front destroys the element.
      auto [status, body] = script_.front();
      script_.pop_front();
      res.status = status;
      if (!body.empty()) res.set_content(body, "text/plain");
    });
    auto other = [](const httplib::Request& req, httplib::Response& res) {
      ADD_FAILURE() << "unexpected request: " << req.method << " " << req.path;
      res.status = 404;
    };
    // The catch-all patterns also match /batch/. They have to be registered after it, since
    // httplib takes the first handler that matches.
    srv_.Post(".*", other);
    srv_.Get(".*", other);
    srv_.Put(".*", other);
    srv_.Delete(".*", other);
    // Binding happens here and not on the thread, so the port the system picked is known before
    // host() can be called.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    // The constructor then waits until the server runs, so the first request finds it listening
    // and the destructor has a running server to stop.
    th_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The join must come before the script is read: with the server's thread finished, no handler
  // can touch script_, and the lock is not needed.
  ~CaptureEndpoint() {
    srv_.stop();
    th_.join();
    for (const auto& [status, body] : script_) ADD_FAILURE() << "unused answer " << status;
  }

  void answer(int status, std::string body = "") {
    std::lock_guard lock(mu_);
    script_.emplace_back(status, std::move(body));
  }
  std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, so the caller can go through it while the server is still
  // up.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread th_;
  std::mutex mu_;
  std::deque<std::pair<int, std::string>> script_;
  std::vector<Seen> seen_;
};

std::unique_ptr<HttpClient> newPosthogClient() {
  auto c = HttpClient::create({});
  EXPECT_TRUE(c) << c.error().message();
  return std::move(*c);
}

// The time is fixed so that the body can be predicted, and the index in the name lets a test check
// order. The empty UUID and empty properties are left out of the body.
Event numbered(int i) {
  return {.Name = "e" + std::to_string(i),
          .DistinctID = "d",
          .UUID = "",
          .Timestamp = Time::unix(1740834300, 0),
          .Properties = nlohmann::json::object()};
}

// The events of a recorded body, by name.
std::vector<std::string> names(const std::string& body) {
  // A body that does not parse fails the test and yields no names, so the caller's size check
  // fails as well.
  std::vector<std::string> out;
  auto doc = json::parse(body);
  EXPECT_TRUE(doc) << body;
  if (!doc) return out;
  for (const auto& e : (*doc)["batch"]) out.push_back(e["event"].get<std::string>());
  return out;
}

TEST(PostHog, TheBatchBodyHasSortedKeysAndTheEventsKeysInTheirOwnOrder) {
  CaptureEndpoint cap;
  cap.answer(200, R"({"status":1})");
  nlohmann::json props = nlohmann::json::object();
  props["zeta"] = 1;
  props["alpha"] = "<a&b>";
  props["mid"] = {{"y", true}, {"x", nullptr}};
  props["flags"] = nullptr;
  std::vector<Event> events = {
      {.Name = "cli_command",
       .DistinctID = "42",
       .UUID = "0b5e5a8e-21f4-4c1e-9a53-7f1d2c3b4a59",
       .Timestamp = Time::unix(1740834300, 500000000, 3600),
       .Properties = props},
      {.Name = "$identify",
       .DistinctID = "42",
       .UUID = "",
       .Timestamp = Time::unix(1740834300, 1),
       .Properties = nlohmann::json::object()},
  };
  auto client = newPosthogClient();
  Context ctx;
  // Trailing slashes of the host do not double the path's.
  Error e = sendAll(ctx, client.get(), cap.host() + "//", "phc_key", true, nullptr, events);
  // An Error converts to true when it holds a failure, so ASSERT_FALSE asks for success.
  ASSERT_FALSE(e) << e.message();
  auto seen = cap.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/batch/");
  EXPECT_EQ(seen[0].contentType, "application/json");
  // The event's keys stand in a fixed order that is not alphabetical, unlike those around and
  // inside it. The one-hour offset of the first event does not shift its time, and the second has
  // neither uuid nor properties.
  EXPECT_EQ(seen[0].body,
            R"({"api_key":"phc_key","batch":[)"
            R"({"event":"cli_command","distinct_id":"42","uuid":"0b5e5a8e-21f4-4c1e-9a53-7f1d2c3b4a59",)"
            R"("timestamp":"2025-03-01T13:05:00.5Z","properties":{"alpha":"\u003ca\u0026b\u003e",)"
            R"("flags":null,"mid":{"x":null,"y":true},"zeta":1}},)"
            R"({"event":"$identify","distinct_id":"42","timestamp":"2025-03-01T13:05:00.000000001Z"}],)"
            R"("historical_migration":true})");
}

TEST(PostHog, SendLeavesHistoricalMigrationOut) {
  CaptureEndpoint cap;
  cap.answer(200);
  Context ctx;
  Error e = Send(ctx, cap.host(), "k", {numbered(1)});
  ASSERT_FALSE(e) << e.message();
  ASSERT_EQ(cap.seen().size(), 1u);
  EXPECT_EQ(cap.seen()[0].body,
            R"({"api_key":"k","batch":[{"event":"e1","distinct_id":"d",)"
            R"("timestamp":"2025-03-01T13:05:00Z"}]})");
}

// Sends n numbered events to cap, noting each progress report.
struct Sending {
  Error err;
  // Running totals as reported, not the sizes of the batches.
  std::vector<size_t> progress;
};
Sending sendNumbered(CaptureEndpoint& cap, int n) {
  std::vector<Event> events;
  for (int i = 0; i < n; ++i) events.push_back(numbered(i));
  Sending out;
  auto client = newPosthogClient();
  Context ctx;
  out.err = sendAll(ctx, client.get(), cap.host(), "k", false,
                    [&](size_t sent) {
                      // The empty Error returned after this lets the sending go on; a set one
                      // would stop it.
                      out.progress.push_back(sent);
                      return Error();
                    },
                    events);
  return out;
}

TEST(PostHog, ThousandAndOneEventsGoAsFiveHundredFiveHundredAndOne) {
  CaptureEndpoint cap;
  for (int i = 0; i < 3; ++i) cap.answer(200);
  Sending s = sendNumbered(cap, 1001);
  ASSERT_FALSE(s.err) << s.err.message();
  EXPECT_EQ(s.progress, (std::vector<size_t>{500, 1000, 1001}));
  auto seen = cap.seen();
  ASSERT_EQ(seen.size(), 3u);
  // In order, none lost or repeated.
  std::vector<std::string> all;
  for (size_t i = 0; i < seen.size(); ++i) {
    auto batch = names(seen[i].body);
    // 1001 events make 500 + 500 + 1, so the first two requests are full and the third carries the
    // remainder.
    EXPECT_EQ(batch.size(), i < 2 ? 500u : 1u) << "request " << i;
    all.insert(all.end(), batch.begin(), batch.end());
  }
  ASSERT_EQ(all.size(), 1001u);
  for (int i = 0; i < 1001; ++i) EXPECT_EQ(all[i], "e" + std::to_string(i));
}

TEST(PostHog, SendingStopsAtTheFirstRefusedBatch) {
  CaptureEndpoint cap;
  cap.answer(200);
  cap.answer(503, "busy");
  // 1200 events would need three batches. The second is refused, so the third is not sent and no
  // progress is reported for the refused one.
  Sending s = sendNumbered(cap, 1200);
  EXPECT_EQ(s.err.message(), "posthog /batch/: HTTP 503: busy");
  EXPECT_EQ(s.progress, (std::vector<size_t>{500}));
  EXPECT_EQ(cap.seen().size(), 2u);
}

TEST(PostHog, AnErrorFromTheProgressCallbackStopsTheSending) {
  CaptureEndpoint cap;
  cap.answer(200);
  std::vector<Event> events;
  // 501 is the smallest number that needs a second batch. The callback fails after the first, so a
  // single answer is scripted.
  for (int i = 0; i < 501; ++i) events.push_back(numbered(i));
  auto client = newPosthogClient();
  Context ctx;
  Error e = sendAll(ctx, client.get(), cap.host(), "k", false,
                    [](size_t) { return Error::make("enough"); }, events);
  EXPECT_EQ(e.message(), "enough");
  EXPECT_EQ(cap.seen().size(), 1u);
}

TEST(PostHog, NoEventsNoRequest) {
  CaptureEndpoint cap;
  Sending s = sendNumbered(cap, 0);
  EXPECT_FALSE(s.err) << s.err.message();
  EXPECT_TRUE(s.progress.empty());
  EXPECT_TRUE(cap.seen().empty());
}

// The cut at 200 bytes comes before the trimming. A newline and 2 spaces, 190 letters and 7 spaces
// add up to exactly 200, so TAIL is cut off, and trimming then leaves the 190 letters. Trimming
// first would let part of TAIL through.
TEST(PostHog, AnswerStatuses) {
  // The first 200 bytes of a long answer, without the white space around them.
  const std::string longBody = "\n  " + std::string(190, 'a') + std::string(7, ' ') + "TAIL" +
                               std::string(300, 'z');
  struct Case {
    int status;
    std::string body;
    std::string want;  // empty: success
  } cases[] = {
      {200, R"({"status":1})", ""},
      {204, "", ""},
      {299, "", ""},
      {400, longBody, "posthog /batch/: HTTP 400: " + std::string(190, 'a')},
      {401, R"({"type":"authentication_error"})",
       R"(posthog /batch/: HTTP 401: {"type":"authentication_error"})"},
      {500, "", "posthog /batch/: HTTP 500: "},
  };
  for (const Case& c : cases) {
    // A fresh endpoint per case keeps the scripts and records apart.
    CaptureEndpoint cap;
    cap.answer(c.status, c.body);
    // Gone before the endpoint, so its kept-alive connection does not hold the server's stop.
    auto client = newPosthogClient();
    Context ctx;
    // A null pointer with a count of 0 still makes one request, unlike sendAll with no events.
    // That suits this test, which looks at the answer alone.
    Error e = send(ctx, *client, cap.host(), "k", false, nullptr, 0);
    // Success has an empty message, so one comparison covers both outcomes.
    EXPECT_EQ(e.message(), c.want) << c.status;
  }
}

TEST(PostHog, ATransportFailureNamesTheEndpoint) {
  int port;
  {
    CaptureEndpoint gone;
    // Takes the port from the end of the host string. The endpoint is destroyed when the block
    // ends, which leaves a port where its server no longer listens.
    port = std::stoi(gone.host().substr(gone.host().rfind(':') + 1));
  }
  Context ctx;
  Error e = Send(ctx, "http://127.0.0.1:" + std::to_string(port), "k", {numbered(1)});
  ASSERT_TRUE(e);
  // rfind with position 0 tests for a prefix. The rest of the message comes from the failed
  // connection and is left open.
  EXPECT_EQ(e.message().rfind("posthog /batch/: ", 0), 0u) << e.message();
}

TEST(PostHog, ACancelledContextSendsNothing) {
  CaptureEndpoint cap;
  Context ctx;
  // Cancelled before the call, so Send has to fail without reaching the endpoint, which has no
  // answer scripted. The error keeps its type even though the message gains the endpoint's prefix.
  ctx.cancel();
  Error e = Send(ctx, cap.host(), "k", {numbered(1)});
  EXPECT_TRUE(e.is<CanceledError>()) << e.message();
  EXPECT_EQ(e.message(), "posthog /batch/: context canceled");
  EXPECT_TRUE(cap.seen().empty());
}

TEST(PostHog, WireTimeIsUTCWithoutTrailingFractionZeros) {
  // The second argument of Time::unix is in nanoseconds: 1000 of them print as .000001, and a zero
  // fraction drops the point as well.
  struct Case {
    Time t;
    const char* want;
  } cases[] = {
      {Time::unix(1740834300, 0), "2025-03-01T13:05:00Z"},
      {Time::unix(1740834300, 500000000), "2025-03-01T13:05:00.5Z"},
      {Time::unix(1740834300, 120000000), "2025-03-01T13:05:00.12Z"},
      {Time::unix(1740834300, 123456789), "2025-03-01T13:05:00.123456789Z"},
      {Time::unix(1740834300, 1000), "2025-03-01T13:05:00.000001Z"},
      // A time written with an offset is sent as the same instant in UTC.
      {Time::unix(1740834300, 250000000, -5 * 3600), "2025-03-01T13:05:00.25Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(wireTime(c.t), c.want);
}

TEST(PostHog, NewUUIDIsARandomVersionFourUUID) {
  // The third group starts with the version digit 4, and the fourth with one of the variant digits
  // 8, 9, a or b.
  static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 2000; ++i) {
    std::string u = NewUUID();
    ASSERT_TRUE(std::regex_match(u, form)) << u;
    // Index 19 is the first digit of the fourth group: 8 + 4 + 4 digits and three hyphens come
    // before it.
    variants.insert(u[19]);
    seen.insert(u);
  }
  // With this many random bits, a repeat among 2000 would point to a broken generator and not to
  // chance.
  EXPECT_EQ(seen.size(), 2000u);
  // The variant keeps the low bits of the random byte: all four leading digits turn up.
  EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
}

}  // namespace
}  // namespace sv::posthog
