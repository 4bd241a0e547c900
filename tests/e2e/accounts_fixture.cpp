/*
 * Runs a devserver for the account tests and wraps the HTTP calls they make to it. restart() fills
 * server_, and the requests take their address from it. Tokens returned by signIn() can go on to
 * bearer() for authorized requests, to refresh() for new tokens, or through signInProgram() into a
 * credentials file for a program under test.
 */
#include "tests/e2e/accounts_fixture.h"

#include <filesystem>
#include <fstream>

namespace sv::e2e {

void AccountsTest::restart(const std::vector<std::string>& args) {
  // The old server is destroyed before the new one starts, so the two do not run at once over the
  // same ports or data when args repeat them. If the start fails, server_ stays empty and client()
  // must not be called.
  server_.reset();
  auto s = startDevserver({.args = args});
  ASSERT_TRUE(s) << s.error().message();
  server_ = std::move(*s);
}

Result<std::unique_ptr<RunningDevserver>> AccountsTest::startDevserver(
    const DevserverOptions& opts) {
  auto s = DevserverProcess::start(opts);
  if (!s) return s.error();
  // Moves the process to the heap and hands it over as a pointer to its RunningDevserver base, the
  // form restart() stores.
  return std::unique_ptr<RunningDevserver>(std::make_unique<DevserverProcess>(std::move(*s)));
}

httplib::Client AccountsTest::client() const {
  // Made anew for each request, so calls after a restart() reach the new server even if its
  // address has changed.
  httplib::Client c(server_->url());
  c.set_connection_timeout(std::chrono::seconds(5));
  c.set_read_timeout(std::chrono::seconds(10));
  return c;
}

httplib::Result AccountsTest::get(const std::string& path, const httplib::Headers& headers) {
  return client().Get(path, headers);
}

httplib::Result AccountsTest::post(const std::string& path, const std::string& body,
                                   const httplib::Headers& headers) {
  return client().Post(path, headers, body, "application/json");
}

httplib::Result AccountsTest::del(const std::string& path, const httplib::Headers& headers) {
  return client().Delete(path, headers);
}

void AccountsTest::devPost(const std::string& path, const std::string& body) {
  auto res = post(path, body);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  // Both statuses count as success, since some of these endpoints answer with a body and others
  // without one.
  ASSERT_TRUE(res->status == 200 || res->status == 204) << res->status << " " << res->body;
}

json AccountsTest::signIn(const std::string& login) {
  // An empty login sends an empty body, which leaves the choice of account to the server.
  auto res = post("/_dev/login", login.empty() ? "" : json{{"login", login}}.dump());
  EXPECT_TRUE(res) << httplib::to_string(res.error());
  if (!res) return json();
  EXPECT_EQ(res->status, 200) << res->body;
  return json::parse(res->body, nullptr, false);
}

// Signs in and stores the tokens as a file under configHome, as if the program had signed in
// itself. The file names the address of the server running now, so it has to be written again if a
// restart changes that.
json AccountsTest::signInProgram(const std::string& configHome, const std::string& login) {
  json tokens = signIn(login);
  const std::string dir = configHome + "/skelvane";
  std::filesystem::create_directories(dir);
  json creds = {{"server", server_->url()},
                {"accessToken", tokens["accessToken"]},
                {"accessExpiresAt", tokens["accessExpiresAt"]},
                {"refreshToken", tokens["refreshToken"]},
                {"refreshExpiresAt", tokens["refreshExpiresAt"]}};
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a test can start a program that reads it.
  std::ofstream(dir + "/credentials.json") << creds.dump(2) << "\n";
  return tokens;
}

// Takes any JSON value, so a test can also send a token of the wrong type. The status is returned
// unchecked because a refusal may be what the test expects.
JsonAnswer AccountsTest::refresh(const json& refreshToken) {
  auto res = post("/v1/auth/refresh", json{{"refreshToken", refreshToken}}.dump());
  EXPECT_TRUE(res) << httplib::to_string(res.error());
  if (!res) return {};
  return {res->status, res->body, json::parse(res->body, nullptr, false)};
}

json AccountsTest::stats() {
  auto res = get("/_dev/stats");
  EXPECT_TRUE(res) << httplib::to_string(res.error());
  return res ? json::parse(res->body, nullptr, false) : json();
}

httplib::Headers AccountsTest::bearer(const json& tokens) {
  // The access token must be a string here; get throws if the sign-in did not return one.
  return {{"Authorization", "Bearer " + tokens["accessToken"].get<std::string>()}};
}

// Checks an error answer as a whole: the status, the code in the body, and a request ID that
// agrees with the X-Request-Id header. A body without the ID fails even when the header is missing
// too, since null does not equal an empty string.
void expectError(const httplib::Result& res, int status, const std::string& code) {
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, status) << res->body;
  auto body = json::parse(res->body, nullptr, false);
  // Stops here for a body that is not JSON or has no error, as the lookups below need both.
  ASSERT_TRUE(body.is_object() && body.contains("error")) << res->body;
  EXPECT_EQ(body["error"]["code"], code) << res->body;
  EXPECT_EQ(body["error"]["requestId"], res->get_header_value("X-Request-Id"));
}

}  // namespace sv::e2e
