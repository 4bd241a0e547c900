// The vault's items on the devserver: every call with the keys it answers, what is refused,
// and that no value ever comes back out, in an answer, the request log or the server's stderr.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/devserver/vault_fixture.h"
#include "tests/read_file.h"

namespace sv::e2e {
namespace {

using VaultItems = VaultTest;
using nlohmann::json;

// An item as the service answers it, key by key.
std::string itemJson(const std::string& id, const std::string& name, const std::string& kind,
                     const std::string& pathAndSelector, int size, int machines,
                     const std::string& created, const std::string& updated) {
  // Doubled braces are fmt's escape for literal ones. pathAndSelector is spliced in unquoted, so
  // the caller writes those keys as finished JSON, with "path" present for file items only. The
  // strings aren't escaped either, so a name holding a quote or backslash would give broken JSON
  // here.
  return fmt::format(
      R"({{"id":"{}","name":"{}","kind":"{}",{},"size":{},"machines":{},"createdAt":"{}",)"
      R"("updatedAt":"{}"}})",
      id, name, kind, pathAndSelector, size, machines, created, updated);
}

// The steps build on one another: each answer depends on the items, machines and clock left by the
// lines before. Most answers are compared as raw text, which pins the order of the keys and would
// show any extra one, such as a value.
TEST_F(VaultItems, EachCallAnswersTheItemsWithoutTheirValues) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  // These machines make the counts below tell cases apart. An item for every sandbox counts 2, not
  // 3, because "off" has its vault turned off; for the same reason team=red counts only the
  // machine "red".
  devMachine({{"name", "red"}, {"metadata", {{"team", "red"}}}});
  devMachine({{"name", "blue"}, {"metadata", {{"team", "blue"}}}});
  devMachine({{"name", "off"}, {"metadata", {{"team", "red"}}}, {"vault", false}});
  const std::string t0 = kFakeStart;

  auto a = put("TOKEN", json::parse(R"({"kind":"env","value":"abc123"})"));
  ASSERT_EQ(a.status, 201) << a.text;
  const std::string tokenId = a.body["id"];
  EXPECT_TRUE(tokenId.starts_with("vi_")) << tokenId;
  // The prefix "vi_" takes 3 characters, which leaves 16 for the rest of the ID.
  EXPECT_EQ(tokenId.size(), 19u) << tokenId;
  EXPECT_EQ(a.text, itemJson(tokenId, "TOKEN", "env", R"("selector":null)", 6, 2, t0, t0));

  // The raw string passes \n on as a JSON escape, which the server decodes to a single byte. The
  // size is therefore 11: ten for "registry=x" and one for the newline.
  a = put(
      "npmrc",
      json::parse(
          R"({"kind":"file","path":".npmrc","value":"registry=x\n","selector":{"team":"red"}})"));
  ASSERT_EQ(a.status, 201) << a.text;
  const std::string npmrcId = a.body["id"];
  EXPECT_EQ(a.text, itemJson(npmrcId, "npmrc", "file",
                             R"("path":".npmrc","selector":{"team":"red"})", 11, 1, t0, t0));

  // A replacement keeps the ID and creation time; kind, path, value and selector are new.
  clock().advance("1.5s");
  const std::string t1 = timeAfter(t0, "1.5s");
  // Status 200 rather than 201 tells a replacement from a new item. An empty value is accepted and
  // counts as size 0, and the new selector moves the item from both machines to "blue" alone.
  a = put("TOKEN",
          json::parse(R"({"kind":"file","path":"tok","value":"","selector":{"team":"blue"}})"));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.text, itemJson(tokenId, "TOKEN", "file", R"("path":"tok","selector":{"team":"blue"})",
                             0, 1, t0, t1));

  a = send("GET", "/v1/vault");
  ASSERT_EQ(a.status, 200) << a.text;
  // The list is in byte order of the names, so upper case comes first: "TOKEN" stands before
  // "npmrc".
  EXPECT_EQ(a.text, "{\"items\":[" +
                        itemJson(tokenId, "TOKEN", "file",
                                 R"("path":"tok","selector":{"team":"blue"})", 0, 1, t0, t1) +
                        "," +
                        itemJson(npmrcId, "npmrc", "file",
                                 R"("path":".npmrc","selector":{"team":"red"})", 11, 1, t0, t0) +
                        "]}");

  // The selector alone changes; null means every sandbox.
  clock().advance("1s");
  const std::string t2 = timeAfter(t1, "1s");
  // A machine must carry every label of the selector. "red" has team=red but no env label, so the
  // count drops from 1 to 0. The labels are sent as team, env and come back sorted as env, team.
  a = send("PATCH", "/v1/vault/npmrc", R"({"selector":{"team":"red","env":"dev"}})");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.text,
            itemJson(npmrcId, "npmrc", "file",
                     R"("path":".npmrc","selector":{"env":"dev","team":"red"})", 11, 0, t0, t2));
  // The clock hasn't moved since the last change, so updatedAt stays at t2. The size stays 11
  // throughout, since a PATCH of the selector leaves the value alone.
  a = send("PATCH", "/v1/vault/npmrc", R"({"selector":null})");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.text, itemJson(npmrcId, "npmrc", "file", R"("path":".npmrc","selector":null)", 11, 2,
                             t0, t2));

  // An import sets variables all at once, new and replaced alike, with one selector.
  a = send("POST", "/v1/vault/import",
           R"({"values":{"B":"2","A":"one","TOKEN":"xyz"},"selector":{"team":"red"}})");
  ASSERT_EQ(a.status, 200) << a.text;
  ASSERT_EQ(a.body["items"].size(), 3u) << a.text;
  const std::string redOnly = R"("selector":{"team":"red"})";
  // The lambda reads a by reference, so it gives the imported IDs only until a is assigned the
  // next answer.
  auto idOf = [&](int i) { return a.body["items"][i]["id"].get<std::string>(); };
  // These are compared as parsed JSON, so key order doesn't matter here. The items are sent as B,
  // A, TOKEN and answered by name.
  EXPECT_EQ(a.body["items"][0], json::parse(itemJson(idOf(0), "A", "env", redOnly, 3, 1, t2, t2)));
  EXPECT_EQ(a.body["items"][1], json::parse(itemJson(idOf(1), "B", "env", redOnly, 1, 1, t2, t2)));
  // TOKEN was a file item until now. The import turns it into a variable and drops its path, yet
  // it keeps its ID and its creation time t0.
  EXPECT_EQ(a.body["items"][2],
            json::parse(itemJson(tokenId, "TOKEN", "env", redOnly, 3, 1, t0, t2)));

  a = send("DELETE", "/v1/vault/B");
  EXPECT_EQ(a.status, 204) << a.text;
  EXPECT_EQ(a.text, "");
  a = send("GET", "/v1/vault");
  std::vector<std::string> names;
  for (const auto& item : a.body["items"]) names.push_back(item["name"].get<std::string>());
  // "A" was created after the other two and still comes first, so the order is by name and not by
  // creation.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "TOKEN", "npmrc"}));
  for (const auto& item : a.body["items"]) EXPECT_FALSE(item.contains("value")) << item;

  // Deleting is not idempotent in its status: the second call for the same name answers 404.
  a = send("DELETE", "/v1/vault/B");
  EXPECT_EQ(a.status, 404) << a.text;
  EXPECT_EQ(a.body["error"]["code"], "not_found");
  EXPECT_EQ(a.body["error"]["message"], "no such vault item");
}

// The name in the URL is percent-encoded: %2F is a slash, %20 a space and %3F a question mark. The
// path has to be split into levels before it is decoded, or the escaped slash would cut the name
// in two.
TEST_F(VaultItems, AnEscapedSlashStaysInTheName) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto a = put("config%2Fa%20b%3F", json{{"kind", "file"}, {"path", "x"}, {"value", "v"}});
  ASSERT_EQ(a.status, 201) << a.text;
  EXPECT_EQ(a.body["name"], "config/a b?");
  EXPECT_EQ(send("PATCH", "/v1/vault/config%2Fa%20b%3F", R"({"selector":null})").status, 200);
  // Unescaped, the slash is another path level, which names no item.
  auto deeper = send("DELETE", "/v1/vault/config/a%20b%3F");
  EXPECT_EQ(deeper.status, 404) << deeper.text;
  EXPECT_EQ(send("DELETE", "/v1/vault/config%2Fa%20b%3F").status, 204);
  // The empty list shows that the escaped DELETE removed the very item that the PUT had made.
  EXPECT_EQ(send("GET", "/v1/vault").text, R"({"items":[]})");
}

TEST_F(VaultItems, BadItemsAreRefusedWithTheirReason) {
  ASSERT_NO_FATAL_FAILURE(start());
  // This item is there for later: its path a/b causes the 409 in the table, and the PATCH refusals
  // need an existing name to get past "not_found".
  ASSERT_EQ(put("taken", json{{"kind", "file"}, {"path", "a/b"}, {"value", "v"}}).status, 201);
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"X", R"({"value":"v"})", 400, R"(invalid vault item: kind "" is not "env" or "file")"},
      {"X", R"({"kind":"secret","value":"v"})", 400,
       R"(invalid vault item: kind "secret" is not "env" or "file")"},
      {"X", R"({"kind":"env"})", 400, R"(invalid vault item: "value" is required)"},
      {"X", R"({"kind":"env","value":5})", 400, R"(invalid vault item: "value" must be a string)"},
      {"X", R"({"kind":"env","value":"v","selector":["a"]})", 400,
       R"(invalid vault item: "selector" must be an object of strings)"},
      {"X", R"({"kind":"env","value":"v","selector":{"":"x"}})", 400,
       "invalid vault item: a selector's labels need a key"},
      {"X", R"({"kind":"env","value":"a\u0000b"})", 400,
       "invalid vault item: the value of a variable cannot hold NUL bytes"},
      {"X", R"({"kind":"env","path":"p","value":"v"})", 400,
       "invalid vault item: a variable has no path; give path only for a file item"},
      // A variable's name must work in a shell; a file's may be any printable text.
      {"1X", R"({"kind":"env","value":"v"})", 400,
       "invalid vault item: a variable's name is a letter or \"_\" and then letters, digits and "
       "\"_\", at most 255 in all"},
      {"A-B", R"({"kind":"env","value":"v"})", 400,
       "invalid vault item: a variable's name is a letter or \"_\" and then letters, digits and "
       "\"_\", at most 255 in all"},
      {"tab%09x", R"({"kind":"file","path":"p","value":"v"})", 400,
       "invalid vault item: name holds the control character U+0009 (character 4); names may "
       "not hold control characters"},
      {"%2E%2E", R"({"kind":"file","path":"p","value":"v"})", 400,
       R"(invalid vault item: name ".." cannot name an item)"},
      {"f", R"({"kind":"file","value":"v"})", 400,
       "invalid vault item: a file item needs a path under the home directory"},
      {"f", R"({"kind":"file","path":"/etc/x","value":"v"})", 400,
       R"(invalid vault item: path "/etc/x" is absolute; give it relative to the home directory)"},
      {"f", R"({"kind":"file","path":"a\nb","value":"v"})", 400,
       "invalid vault item: path holds a control character"},
      {"f", R"({"kind":"file","path":".skelvane/vault.env","value":"v"})", 400,
       R"(invalid vault item: path ".skelvane/vault.env" is in ~/.skelvane, which the vault keeps for itself)"},
      {"f", R"({"kind":"file","path":"a/b","value":"v"})", 409,
       "vault item taken already writes ~/a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.body);
    auto a = send("PUT", "/v1/vault/" + c.name, c.body);
    EXPECT_EQ(a.status, c.status) << a.text;
    // The path clash is the one case where the item itself is well formed, hence a conflict code
    // instead of "bad_request".
    EXPECT_EQ(a.body["error"]["code"], c.status == 409 ? "already_exists" : "bad_request");
    EXPECT_EQ(a.body["error"]["message"], c.message);
  }
  // Paths that would climb out of the home, or name it oddly, all the same way.
  for (std::string path : {"../x", "a/../../x", "./x", "a//b", "a/", ".", ".."}) {
    SCOPED_TRACE(path);
    // Each path has a part that is empty, "." or "..": "a//b" has an empty part in the middle and
    // "a/" one at the end. The message quotes the path as it was sent.
    auto a = put("f", json{{"kind", "file"}, {"path", path}, {"value", "v"}});
    EXPECT_EQ(a.status, 400) << a.text;
    EXPECT_EQ(a.body["error"]["message"],
              fmt::format("invalid vault item: path \"{}\" has an empty, \".\" or \"..\" part; "
                          "give it plainly under the home directory",
                          path));
  }
  // None of it was kept.
  auto list = send("GET", "/v1/vault");
  // Only the item from the start is left, so no refused PUT stored anything, including the 409 for
  // "f".
  ASSERT_EQ(list.body["items"].size(), 1u) << list.text;
  EXPECT_EQ(list.body["items"][0]["name"], "taken");

  // The selector change needs the key, and an item that is there.
  const std::vector<Refusal> patches = {
      {"PATCH", "/v1/vault/taken", "{}", 400, "bad_request"},
      {"PATCH", "/v1/vault/taken", R"({"selector":"team=red"})", 400, "bad_request"},
      {"PATCH", "/v1/vault/missing", R"({"selector":null})", 404, "not_found"},
      {"PATCH", "/v1/vault/taken", "not json", 400, "bad_request"},
      {"PUT", "/v1/vault/taken", "[]", 400, "bad_request"},
      {"POST", "/v1/vault/import", "{}", 400, "bad_request"},
      {"POST", "/v1/vault/import", R"({"values":{}})", 400, "bad_request"},
      {"POST", "/v1/vault/import", R"({"values":{"A":1}})", 400, "bad_request"},
      {"GET", "/v1/vault/taken", "", 405, "bad_request"},
  };
  // The table gives a status and an error code for each call but no message, so the message for a
  // missing selector is checked by itself below. A missing key and an explicit null differ: null
  // is a valid selector meaning every sandbox.
  expectRefused(patches);
  EXPECT_EQ(send("PATCH", "/v1/vault/taken", "{}").body["error"]["message"],
            R"(invalid vault item: "selector" is required (null for every sandbox))");
}

TEST_F(VaultItems, AnImportSetsAllOrNone) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(put("KEEP", json{{"kind", "env"}, {"value", "old"}}).status, 201);
  // Two of the three names are valid. The bad one must stop the whole import, and the message
  // names it so that the user can find it among many.
  auto a =
      send("POST", "/v1/vault/import", R"({"values":{"KEEP":"new","OK":"1","not-a-var":"2"}})");
  EXPECT_EQ(a.status, 400) << a.text;
  EXPECT_EQ(a.body["error"]["message"],
            "invalid import: not-a-var: a variable's name is a letter or \"_\" and then letters, "
            "digits and \"_\", at most 255 in all");
  auto list = send("GET", "/v1/vault");
  // A count of one shows that OK was not added, although it is valid by itself.
  ASSERT_EQ(list.body["items"].size(), 1u) << list.text;
  EXPECT_EQ(list.body["items"][0]["size"], 3) << "KEEP keeps its old value";
}

TEST_F(VaultItems, TheVaultHoldsAtMost100ItemsAndOneMebibyteOfValues) {
  ASSERT_NO_FATAL_FAILURE(start());
  json values = json::object();
  // V0 to V99 are exactly 100 items, so the import lands on the limit and must still pass.
  // One-byte values keep the total far below the byte limit.
  for (int i = 0; i < 100; ++i) values[fmt::format("V{}", i)] = "x";
  ASSERT_EQ(send("POST", "/v1/vault/import", json{{"values", values}}.dump()).status, 200);
  // The 101st name is refused. The limit counts names and not writes, which is why V0 can still be
  // replaced while the vault is full.
  auto a = put("ONE_MORE", json{{"kind", "env"}, {"value", "x"}});
  EXPECT_EQ(a.status, 429) << a.text;
  EXPECT_EQ(a.body["error"]["code"], "quota_exceeded");
  EXPECT_EQ(a.body["error"]["message"],
            "your vault holds at most 100 items; delete one to make room");
  // Replacing one is no new item.
  EXPECT_EQ(put("V0", json{{"kind", "env"}, {"value", "y"}}).status, 200);

  // The vault is emptied so that the next refusal can come only from the byte limit.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(send("DELETE", fmt::format("/v1/vault/V{}", i)).status, 204);
  // One value is 600 * 1024 = 614400 bytes and fits under 1048576; two make 1228800 and don't.
  const std::string big(600 * 1024, 'b');
  ASSERT_EQ(put("BIG1", json{{"kind", "env"}, {"value", big}}).status, 201);
  // Variables and files share one byte limit. As BIG2 is refused, its path "big" stays free for
  // the replacement of BIG1 below, which passes because the old size is taken off before the new
  // one is added.
  a = put("BIG2", json{{"kind", "file"}, {"path", "big"}, {"value", big}});
  EXPECT_EQ(a.status, 429) << a.text.substr(0, 300);
  EXPECT_EQ(a.body["error"]["message"],
            "your vault holds at most 1048576 bytes of values; this would make it 1228800");
  // The same size in place of the first fits.
  EXPECT_EQ(put("BIG1", json{{"kind", "file"}, {"path", "big"}, {"value", big}}).status, 200);
}

TEST_F(VaultItems, EachUserHasTheirOwnAndApiKeysCannotManageThem) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(put("MINE", json{{"kind", "env"}, {"value", "v"}}).status, 201);
  auto res = client().Post("/_dev/login", R"({"login":"someone"})", "application/json");
  ASSERT_TRUE(res && res->status == 200);
  // send() signs its calls with token_, so swapping this field changes the user. The first token
  // is kept in order to switch back.
  std::string demoToken = token_;
  token_ = json::parse(res->body)["accessToken"];
  EXPECT_EQ(send("GET", "/v1/vault").text, R"({"items":[]})");
  EXPECT_EQ(send("DELETE", "/v1/vault/MINE").status, 404);
  EXPECT_EQ(send("PATCH", "/v1/vault/MINE", R"({"selector":null})").status, 404);
  // Status 201 and not 200: the same name in another user's vault is a new item.
  ASSERT_EQ(put("MINE", json{{"kind", "env"}, {"value", "theirs"}}).status, 201);
  token_ = demoToken;
  auto list = send("GET", "/v1/vault");
  ASSERT_EQ(list.body["items"].size(), 1u) << list.text;
  // Size 1 is the first user's "v"; the other user's "theirs" would give 6.
  EXPECT_EQ(list.body["items"][0]["size"], 1);

  // The key may read and write machines, so the refusals below come from its being an API key and
  // not from a lack of machine scopes.
  std::string key = apiKey({"machines:read", "machines:write"});
  for (const auto& [method, path, body] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"GET", "/v1/vault", ""},
           {"PUT", "/v1/vault/K", R"({"kind":"env","value":"v"})"},
           {"POST", "/v1/vault/import", R"({"values":{"K":"v"}})"},
           {"PATCH", "/v1/vault/MINE", R"({"selector":null})"},
           {"DELETE", "/v1/vault/MINE", ""},
       }) {
    SCOPED_TRACE(method + " " + path);
    auto a = sendWithKey(key, method, path, body);
    EXPECT_EQ(a.status, 403) << a.text;
    EXPECT_EQ(a.body["error"]["code"], "permission_denied");
    EXPECT_EQ(a.body["error"]["message"], "API keys cannot manage the vault; sign in instead");
  }
  // The refused calls had no effect: K was not added by the PUT or the import, and MINE was not
  // deleted.
  EXPECT_EQ(send("GET", "/v1/vault").body["items"].size(), 1u);
  // This request carries no token at all, which is 401, unlike the 403 for a known key that isn't
  // allowed.
  auto anonymous = client().Get("/v1/vault");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

// The devserver's stderr goes to a file while start() runs, so its writes can be read later:
// a process of its own, so that the file gets all it writes and nothing of the test's.
class VaultSecrets : public VaultTest {
 protected:
  // The child process inherits descriptor 2, so it is pointed at the file just while start() runs
  // and then put back for the test's own output. A fatal failure inside start() returns only from
  // start(), so the restoring lines still run. Callers need ASSERT_NO_FATAL_FAILURE to stop on
  // such a failure.
  void startWithStderr(std::vector<std::string> extra) {
    kind_ = TestDevserver::Kind::Process;
    stderrPath_ = logs_.path() + "/stderr";
    int saved = dup(2);
    // O_CLOEXEC keeps this descriptor out of the child. The copy that dup2 makes at 2 doesn't
    // carry the flag, so the child still has its stderr.
    int file = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    start(std::move(extra));
    dup2(saved, 2);
    close(saved);
    close(file);
  }
  TempDir logs_;
  std::string stderrPath_;
};

TEST_F(VaultSecrets, NoValueComesBackInAnswersTheRequestLogOrStderr) {
  // Without sshd the devserver says so on stderr, which shows that it is read.
  ASSERT_NO_FATAL_FAILURE(startWithStderr({"--sshd", "none"}));
  devMachine({{"name", "web"}});
  // Every value below starts with this text, so one search finds any of them, even if it was cut
  // short or belonged to a refused item.
  const std::string secret = "s3cret";
  std::vector<Answer> answers;
  auto keep = [&](Answer a) {
    answers.push_back(a);
    return a;
  };
  keep(put("ENV_ITEM", json{{"kind", "env"}, {"value", secret + "-env"}}));
  keep(put("file", json{{"kind", "file"}, {"path", ".netrc"}, {"value", secret + "-file"}}));
  keep(send(
      "POST", "/v1/vault/import",
      json{{"values", {{"IMPORTED", secret + "-import"}}}, {"selector", {{"a", "b"}}}}.dump()));
  keep(send("PATCH", "/v1/vault/ENV_ITEM", R"({"selector":{"x":"y"}})"));
  // "web" has no labels, so the selector x=y would leave it out. Setting null again lets ENV_ITEM
  // reach it, which the check of the sandbox's environment relies on.
  keep(send("PATCH", "/v1/vault/ENV_ITEM", R"({"selector":null})"));
  keep(send("GET", "/v1/vault"));
  keep(send("GET", "/v1/machines/web/vault"));
  keep(send("POST", "/v1/machines/web/vault"));
  keep(send("GET", "/v1/machines/web/vault"));
  // Refusals of bodies holding values.
  keep(put("bad", json{{"kind", "nope"}, {"value", secret + "-refused"}}));
  keep(put("BAD", json{{"kind", "env"}, {"value", secret + std::string(1, '\0')}}));
  keep(put("bad", json{{"kind", "file"}, {"path", "../x"}, {"value", secret + "-refused"}}));
  // The JSON breaks off inside the value, so a parser error that quoted its input would give the
  // secret away.
  keep(send("PUT", "/v1/vault/bad", "{\"kind\":\"env\",\"value\":\"" + secret + "-broken"));
  // At 1100006 bytes this value alone is over the vault's limit of 1048576.
  keep(put("HUGE", json{{"kind", "env"}, {"value", secret + std::string(1100 * 1000, 'x')}}));
  keep(send("POST", "/v1/vault/import", json{{"values", {{"bad name", secret + "-x"}}}}.dump()));
  keep(send("DELETE", "/v1/vault/file"));
  keep(send("POST", "/v1/machines/web/vault"));

  // Statuses aren't pinned here: accepted and refused calls alike must keep the secret out of
  // their answers.
  for (const auto& a : answers) {
    EXPECT_NE(a.status, 0);
    EXPECT_EQ(a.text.find(secret), std::string::npos) << a.text.substr(0, 500);
  }
  // The values did reach the sandbox, where they belong.
  EXPECT_EQ(envOf("web", "ENV_ITEM"), secret + "-env");

  // The log must first be seen to hold the vault calls. Otherwise an empty log would pass the
  // search for the secret without proving anything.
  auto requests = client().Get("/_dev/requests");
  ASSERT_TRUE(requests);
  EXPECT_NE(requests->body.find(R"("method":"PUT","path":"/v1/vault/ENV_ITEM")"),
            std::string::npos);
  EXPECT_NE(requests->body.find(R"("path":"/v1/vault/import")"), std::string::npos);
  for (const char* dump :
       {"/_dev/requests", "/_dev/operations", "/_dev/ports", "/_dev/clock", "/_dev/stats"}) {
    SCOPED_TRACE(dump);
    auto res = client().Get(dump);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.find(secret), std::string::npos) << res->body.substr(0, 500);
  }

  // The server is stopped before its file is read, so that what it writes up to its end is
  // searched too.
  server_->stop();
  std::string said = sv::testutil::readFile(stderrPath_);
  // Finding this notice proves that stderr really went to the file, which gives the absence of the
  // secret its meaning.
  EXPECT_NE(said.find("no sshd (--sshd none)"), std::string::npos) << said;
  EXPECT_EQ(said.find(secret), std::string::npos) << said.substr(0, 500);
}

}  // namespace
}  // namespace sv::e2e
