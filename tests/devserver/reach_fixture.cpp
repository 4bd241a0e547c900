/*
 * Creates a sandbox for a second user through the test-control route, then plays tables of
 * requests through send() and compares each answer's status and error code.
 */
#include "tests/devserver/reach_fixture.h"

namespace sv::e2e {

std::string SandboxReachTest::othersSandbox() {
  auto res =
      client().Post("/_dev/machines?user=someone", R"({"name":"theirs"})", "application/json");
  EXPECT_TRUE(res);
  if (!res) return "";
  EXPECT_EQ(res->status, 201) << res->body;
  // Parsing is told not to throw, so a malformed body ends as "".
  auto body = json::parse(res->body, nullptr, false);
  return body.is_object() && body.contains("id") ? body["id"].get<std::string>() : "";
}

void SandboxReachTest::expectRefused(const std::vector<Refusal>& refusals) {
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.method + " " + r.path + " " + r.body);
    auto a = send(r.method, r.path, r.body);
    EXPECT_EQ(a.status, r.status) << a.text;
    EXPECT_EQ(a.body["error"]["code"], r.code);
  }
}

}  // namespace sv::e2e
