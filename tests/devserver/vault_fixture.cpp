/*
 * Reads and changes a user's vault over HTTP, pushes it to a sandbox and looks at what arrived
 * there, as files or as environment variables. Calls made as the signed-in user reuse send() and
 * waitDone(), so the server has to be started first. For calls with limited rights, apiKey() makes
 * a key and sendWithKey() uses it.
 */
#include "tests/devserver/vault_fixture.h"

#include <pwd.h>
#include <unistd.h>

#include "tests/e2e/ssh_tools.h"

namespace sv::e2e {

SandboxChangesTest::Answer VaultTest::put(const std::string& name, const json& body) {
  return send("PUT", "/v1/vault/" + name, body.dump());
}

std::string VaultTest::apiKey(const json& scopes) {
  auto a = send("POST", "/v1/keys", json{{"name", "k"}, {"scopes", scopes}}.dump());
  EXPECT_EQ(a.status, 201) << a.text;
  // Returns an empty string when the answer is not an object or has no key.
  return a.body.is_object() ? a.body.value("key", "") : "";
}

SandboxChangesTest::Answer VaultTest::sendWithKey(const std::string& key, const std::string& method,
                                                  const std::string& path,
                                                  const std::string& body) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.body = body;
  // Sends the key alone, without the Authorization header send() would add, so the answer reflects
  // the key's scopes and not the user's own rights.
  req.set_header("X-API-Key", key);
  if (!body.empty()) req.set_header("Content-Type", "application/json");
  auto res = client().send(req);
  EXPECT_TRUE(res) << method << " " << path << ": " << httplib::to_string(res.error());
  if (!res) return {};
  return {res->status, json::parse(res->body, nullptr, false), res->body,
          res->get_header_value("X-Request-Id")};
}

nlohmann::json VaultTest::push(const std::string& ref) {
  auto a = send("POST", "/v1/machines/" + ref + "/vault", "");
  EXPECT_EQ(a.status, 200) << a.text;
  return a.body;
}

std::filesystem::path VaultTest::homeOf(const std::string& id, const std::string& guest) const {
  // Built on the server's data directory, so tests read the files directly from the host: sandbox
  // m_1 gives machines/m_1/data/home/demo below it.
  return std::filesystem::path(dataPath()) / "machines" / id / "data" / "home" / guest;
}

std::optional<std::string> VaultTest::envOf(const std::string& ref, const std::string& name) {
  auto a = send("POST", "/v1/machines/" + ref + "/exec", json{{"cmd", "printenv " + name}}.dump());
  EXPECT_EQ(a.status, 200) << a.text;
  // printenv exits with a nonzero status for a variable that is not set. One set to nothing prints
  // just a line feed and comes back as an empty string, so the two stay distinct.
  if (a.status != 200 || a.body["exitCode"] != 0) return std::nullopt;
  std::string out = a.body["stdout"];
  // printenv ends the value with a line feed of its own.
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

void VaultTest::change(const std::string& ref, const std::string& verb) {
  auto a = send("POST", "/v1/machines/" + ref + "/" + verb, "", newKey());
  ASSERT_EQ(a.status, 202) << a.text;
  // The 202 only says that the change was accepted, so its operation is followed to the end before
  // the outcome is checked.
  auto done = waitDone(a.body["id"]);
  ASSERT_EQ(done["state"], "succeeded") << done;
}

uid_t VaultTest::sandboxUid() const {
  // Without root the server cannot give files to another account, so they belong to the user
  // running the tests. As root the owner is the login user's account, and a failed lookup gives
  // -1, which is no real user's ID.
  if (geteuid() != 0) return geteuid();
  const passwd* pw = getpwnam(expectedLoginUser().c_str());
  return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

}  // namespace sv::e2e
