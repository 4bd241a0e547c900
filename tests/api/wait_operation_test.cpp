#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/http_client.h"
#include "pkg/skelvaneapi/client.h"
#include "tests/api/fake_server.h"

namespace skelvaneapi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using skelvane::testing::FakeServer;

std::string op(const std::string& state, const std::string& phase = "") {
  std::string s = R"({"id":"op_1","machineId":"m_a","type":"start","state":")" + state + R"(",)";
  if (!phase.empty()) s += R"("phase":")" + phase + R"(",)";
  return s +
         R"("error":null,"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z"})";
}
const std::string kUnavailable =
    R"({"error":{"code":"unavailable","message":"busy","requestId":"","retryable":true,"operationId":null}})";
const std::string kNotFound =
    R"({"error":{"code":"not_found","message":"no such operation","requestId":"r1","retryable":false,"operationId":null}})";

struct Answer {
  int status;
  std::string body;
  std::chrono::milliseconds delay{0};
};

// Serves a script of answers, the last one forever, and notes when each read arrived.
class WaitOperationTest : public ::testing::Test {
 protected:
  FakeServer srv;
  std::unique_ptr<sv::HttpClient> http = sv::HttpClient::create({}).value();
  Client client = NewClient(srv.url(), http.get(), std::make_shared<StaticToken>("t"));
  sv::Context ctx;
  std::mutex mu;
  std::vector<Clock::time_point> arrivals;

  void script(std::vector<Answer> answers) {
    srv.handle([this, answers](const httplib::Request&, httplib::Response& res) {
      size_t n;
      {
        std::lock_guard<std::mutex> l(mu);
        arrivals.push_back(Clock::now());
        n = std::min(arrivals.size(), answers.size()) - 1;
      }
      std::this_thread::sleep_for(answers[n].delay);
      res.status = answers[n].status;
      res.set_content(answers[n].body, "application/json");
    });
  }
  // Milliseconds between the end of read i and the start of read i+1 are not observable
  // here; gaps between arrivals are, and they include each read's own time.
  std::vector<double> gapsMs() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<double> g;
    for (size_t i = 1; i < arrivals.size(); ++i)
      g.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    return g;
  }
  size_t reads() {
    std::lock_guard<std::mutex> l(mu);
    return arrivals.size();
  }
};

TEST_F(WaitOperationTest, DoneAtFirstReadCostsOneRequestAndOneCallback) {
  script({{200, op("succeeded")}});
  int calls = 0;
  auto r = client.WaitOperation(ctx, "op_1", [&](Operation o) {
    ++calls;
    EXPECT_EQ(o.State, "succeeded");
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->State, "succeeded");
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(srv.seen().size(), 1u);
  EXPECT_EQ(srv.seen()[0].target, "/v1/operations/op_1?wait=25s");
}

TEST_F(WaitOperationTest, FailedOperationIsAResult) {
  script({{200, op("queued")}, {200, op("failed")}});
  auto r = client.WaitOperation(ctx, "op_1");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->State, "failed");
}

// The schedule with long polling on: changes (including a phase alone) are read again at
// once; reads that show nothing new are spaced by the growing interval, less their own time.
TEST_F(WaitOperationTest, LongPollingReadsAgainAtOnceOnChangeAndBacksOffOtherwise) {
  // Intervals long enough that a loaded machine's round trips cannot blur the schedule.
  client.PollInitial = 300ms;
  client.PollMax = 800ms;
  script({{200, op("queued")},
          {200, op("running", "booting")},
          {200, op("running", "restoring")},
          {200, op("running", "restoring"), 150ms},
          {200, op("running", "restoring")},
          {200, op("running", "restoring")},
          {200, op("running", "restoring")},
          {200, op("running", "restoring")},
          {200, op("succeeded")}});
  std::vector<std::string> seen;
  auto r = client.WaitOperation(ctx, "op_1",
                                [&](Operation o) { seen.push_back(o.State + "/" + o.Phase); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(seen.size(), 9u);  // every read, the repeats included
  auto g = gapsMs();
  ASSERT_EQ(g.size(), 8u);
  // After queued, booting and restoring (a change of phase alone): no sleep.
  for (int i : {0, 1, 2}) EXPECT_LT(g[i], 150) << "gap " << i;
  // The 150 ms read that shows nothing new is followed 300 ms after its start, not 450;
  // then 450, 675 and 800 ms.
  const double want[] = {300, 450, 675, 800, 800};
  for (int i = 0; i < 5; ++i) {
    EXPECT_GE(g[3 + i], want[i] * 0.8) << "gap " << 3 + i;
    EXPECT_LT(g[3 + i], want[i] + 120) << "gap " << 3 + i;
  }
}

TEST_F(WaitOperationTest, WithoutLongPollingEveryReadIsPlainAndSpaced) {
  client.OperationWait = -1s;
  client.PollInitial = 200ms;
  client.PollMax = 1s;
  script({{200, op("queued")}, {200, op("running")}, {200, op("running")}, {200, op("succeeded")}});
  ASSERT_TRUE(client.WaitOperation(ctx, "op_1"));
  for (const auto& s : srv.seen()) EXPECT_EQ(s.target, "/v1/operations/op_1");
  auto g = gapsMs();
  ASSERT_EQ(g.size(), 3u);
  const double want[] = {200, 300, 450};
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(g[i], want[i] * 0.8) << "gap " << i;
    EXPECT_LT(g[i], want[i] + 120) << "gap " << i;
  }
}

TEST_F(WaitOperationTest, FailureWindowNeedsFiveFailuresAndTheWindow) {
  client.PollInitial = 5ms;
  client.PollMax = 5ms;
  struct Case {
    const char* name;
    std::chrono::milliseconds window;
    std::vector<Answer> answers;
    bool ok;
    size_t reads;
  };
  const Answer u{503, kUnavailable}, run{200, op("running")}, done{200, op("succeeded")};
  const std::vector<Case> cases = {
      {"four failures never end it", 1ms, {u, u, u, u, done}, true, 5},
      {"the fifth ends it once the window passed", 1ms, {u, u, u, u, u, done}, false, 5},
      {"a success starts the count again", 1ms, {u, u, u, u, run, u, u, u, u, done}, true, 10},
      {"the fifth inside the window goes on", 150ms, {u}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> l(mu);
      arrivals.clear();
    }
    client.PollFailureWindow = c.window;
    script(c.answers);
    const auto start = Clock::now();
    auto r = client.WaitOperation(ctx, "op_1");
    EXPECT_EQ(bool(r), c.ok) << (r ? "" : r.error().message());
    if (c.reads) {
      EXPECT_EQ(reads(), c.reads);
    } else {
      // Gives up with the last failure only after the window, by then many reads later.
      EXPECT_GE(Clock::now() - start, 150ms);
      EXPECT_GT(reads(), 5u);
      EXPECT_EQ(ErrorCode(r.error()), "unavailable");
    }
  }
}

TEST_F(WaitOperationTest, NotFoundEndsAtOnce) {
  script({{404, kNotFound}});
  auto r = client.WaitOperation(ctx, "op_1");
  ASSERT_FALSE(r);
  EXPECT_EQ(ErrorCode(r.error()), "not_found");
  EXPECT_EQ(reads(), 1u);
}

TEST_F(WaitOperationTest, CancellationEndsAReadAndASleepAtOnce) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
  };
  // A read the server holds for 1.5 s; then a sleep of 5 s after a read with nothing new.
  const std::vector<Case> cases = {
      {"during a read", {{200, op("running"), 1500ms}}},
      {"during a sleep", {{200, op("running")}}},
  };
  client.PollInitial = 5s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sv::Context cctx;
    script(c.answers);
    std::thread canceller([&] {
      std::this_thread::sleep_for(150ms);
      cctx.cancel();
    });
    const auto start = Clock::now();
    auto r = client.WaitOperation(cctx, "op_1");
    const auto took = Clock::now() - start;
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<sv::CanceledError>()) << r.error().message();
    EXPECT_LT(took, 1s);
  }
}

}  // namespace
}  // namespace skelvaneapi
