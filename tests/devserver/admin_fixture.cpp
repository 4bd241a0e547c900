/*
 * Lets a test act as two users on one devserver by swapping token_, which send() uses. It normally
 * holds demo's token; asOps() puts the ops token there for a single request and then restores
 * demo's. signInBoth() has to run after the server starts and before the first asOps(), as both
 * saved tokens are empty until then.
 */
#include "tests/devserver/admin_fixture.h"

namespace sv::e2e {

void AdminTest::signInBoth() {
  demoToken_ = token_;
  opsToken_ = signIn("ops");
}

nlohmann::ordered_json AdminTest::ordered(const Answer& a) {
  // With exceptions off, text that is not JSON gives a discarded value instead of a throw.
  return nlohmann::ordered_json::parse(a.text, nullptr, false);
}

std::string AdminTest::signIn(const std::string& login) {
  auto res = client().Post("/_dev/login", json{{"login", login}}.dump(), "application/json");
  // ASSERT_ macros need a void function, hence EXPECT_ and an explicit return when no response
  // came.
  EXPECT_TRUE(res) << httplib::to_string(res.error());
  if (!res) return {};
  EXPECT_EQ(res->status, 200) << res->body;
  return json::parse(res->body)["accessToken"];
}

SandboxChangesTest::Answer AdminTest::asDemo(const std::string& method, const std::string& path,
                                             const std::string& body, const std::string& key) {
  return send(method, path, body, key);
}

SandboxChangesTest::Answer AdminTest::asOps(const std::string& method, const std::string& path,
                                            const std::string& body) {
  token_ = opsToken_;
  auto a = send(method, path, body);
  token_ = demoToken_;
  return a;
}

nlohmann::json AdminTest::devPost(const std::string& path, const json& body) {
  auto res = client().Post(path, body.dump(), "application/json");
  EXPECT_TRUE(res) << httplib::to_string(res.error());
  if (!res) return json();
  EXPECT_GE(res->status, 200) << path << ": " << res->body;
  EXPECT_LT(res->status, 300) << path << ": " << res->body;
  return json::parse(res->body, nullptr, false);
}

nlohmann::json AdminTest::adminMachine(const std::string& id) {
  auto a = asOps("GET", "/v1/admin/machines/" + id);
  EXPECT_EQ(a.status, 200) << a.text;
  return a.body;
}

nlohmann::json AdminTest::drain(const std::string& host) {
  auto a = asOps("GET", "/v1/admin/hosts/" + host + "/drain");
  EXPECT_EQ(a.status, 200) << a.text;
  return a.body;
}

}  // namespace sv::e2e
