// Tables of calls and the requests they must send, checked against a scripted service.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/http_client.h"
#include "pkg/skelvaneapi/client.h"
#include "tests/api/request_header.h"
#include "tests/api/scripted_server.h"

namespace skelvane::testing {

// One call, the request it must send (an empty body: none; an idempotency key of "<none>":
// no such header) and the answer it gets.
struct CallCase {
  std::function<sv::Error()> call;
  std::string method, target, body, answer;
  std::string key = "<none>";
};

// Runs every case in order and expects each to succeed having sent exactly its request with
// its idempotency key, authenticated by the header given, and with the JSON content type only
// for a body.
inline void expectRequests(ScriptedServer& srv, const std::vector<CallCase>& cases,
                           const char* authHeader, const std::string& authValue) {
  for (const auto& c : cases) srv.answer(c.method + " " + c.target, 200, c.answer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    sv::Error e = c.call();
    EXPECT_FALSE(e) << e.message();
  }
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(seen[i].method, c.method);
    EXPECT_EQ(seen[i].target, c.target);
    EXPECT_EQ(seen[i].body, c.body);
    EXPECT_EQ(header(seen[i], "Content-Type"), c.body.empty() ? "<none>" : "application/json");
    EXPECT_EQ(header(seen[i], "Idempotency-Key"), c.key);
    EXPECT_EQ(header(seen[i], authHeader), authValue);
  }
}

// A client that authenticates with a fixed access token against a scripted service.
struct ScriptedCalls : ::testing::Test {
  ScriptedServer srv;
  std::unique_ptr<sv::HttpClient> http = sv::HttpClient::create({}).value();
  sv::Context ctx;
  skelvaneapi::Client api = skelvaneapi::NewClient(
      srv.url(), http.get(), std::make_shared<skelvaneapi::StaticToken>("t1"));

  void expectRequests(const std::vector<CallCase>& cases) {
    testing::expectRequests(srv, cases, "Authorization", "Bearer t1");
  }
};

}  // namespace skelvane::testing
