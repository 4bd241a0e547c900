// The devserver's templates, sandboxes and snapshots, read over HTTP.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/devserver/inprocess_server.h"
#include "tests/e2e/devserver_clock.h"

namespace sv::e2e {
namespace {

using nlohmann::json;

// Keys stand in the order in which the server writes them, because this text is pasted into exact
// expected bodies. As an argument to fmt::format its braces are not doubled.
constexpr const char* kStandardSpec =
    R"({"vcpus":4,"memMiB":8192,"persistentDiskGiB":20,"rootDiskGiB":10})";
// The template reference that sandboxes and snapshots carry when the request names no template, as
// the seeded sandboxes and the second snapshot of the listing test show. Its version and digest
// must match the entry in the template list.
constexpr const char* kAgentBrowserRef =
    R"({"id":"agent-browser","version":"2025.06.1","digest":"sha256:)"
    R"(88b77951457c4ef93df73df78236e4ba78bec56fb2a2e40a133f15e166d2228e"})";

// Runs a devserver for one test and talks to it over HTTP. A test must call start() first, since
// client() reads server_, which is empty until then. start() also signs in and fills auth_, which
// get() sends with each request, while post() sends no credentials. The helpers record a failure
// when the status is not the expected one, so tests mostly compare bodies.
class DevserverMachinesTest : public ::testing::Test {
 protected:
  // Each test starts its own server, with the options it needs, and signs in as demo.
  void start(std::vector<std::string> args = {}) {
    // A start that fails is reported with its message and leaves server_ empty, so callers wrap
    // start() in ASSERT_NO_FATAL_FAILURE to stop there.
    auto s = TestDevserver::start({.args = std::move(args)});
    ASSERT_TRUE(s) << s.error().message();
    server_.emplace(std::move(*s));
    ASSERT_NO_FATAL_FAILURE(signIn("demo"));
  }

  // Later requests carry an access token of login.
  void signIn(const std::string& login) {
    // A login name is enough here; no password is sent. The token replaces whatever auth_ held, so
    // a second call switches the later reads to another user on the same server.
    auto res = client().Post("/_dev/login", json{{"login", login}}.dump(), "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200) << res->body;
    auth_ = {
        {"Authorization", "Bearer " + json::parse(res->body)["accessToken"].get<std::string>()}};
  }

  // A new client is made for each call, so no connection or header carries over from one request
  // to the next.
  httplib::Client client() const {
    httplib::Client c(server_->url());
    // With these limits a server that hangs gives a failed request instead of blocking the test
    // run.
    c.set_connection_timeout(std::chrono::seconds(5));
    c.set_read_timeout(std::chrono::seconds(10));
    // Paths here are written as sent, already escaped.
    c.set_url_encode(false);
    return c;
  }

  // The body of the answer to GET path, after checking its status.
  std::string get(const std::string& path, int status = 200) {
    return getWith(auth_, path, status);
  }
  // Takes the headers from the caller, so a test can read with an API key or with nothing instead
  // of auth_. ASSERT macros need a function returning void, so a missing answer is recorded with
  // EXPECT and returned as an empty string.
  std::string getWith(const httplib::Headers& headers, const std::string& path, int status) {
    auto res = client().Get(path, headers);
    EXPECT_TRUE(res) << httplib::to_string(res.error());
    if (!res) return "";
    EXPECT_EQ(res->status, status) << path << ": " << res->body;
    // Checked for refusals too: errors must be JSON just like successes.
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return res->body;
  }
  // Parsing does not throw: a body that is not JSON becomes a discarded value, and the test goes
  // on to its own checks.
  json getJson(const std::string& path) { return json::parse(get(path), nullptr, false); }

  // POSTs body to a /_dev/ path and returns the answer's body, after checking its status.
  std::string post(const std::string& path, const std::string& body, int status = 201) {
    // No credentials are sent. Without a user parameter the record belongs to demo, the user that
    // start() signs in.
    auto res = client().Post(path, body, "application/json");
    EXPECT_TRUE(res) << httplib::to_string(res.error());
    if (!res) return "";
    EXPECT_EQ(res->status, status) << body << ": " << res->body;
    return res->body;
  }

  // The names of a list of sandboxes, in list order.
  static std::vector<std::string> names(const json& machines) {
    std::vector<std::string> out;
    for (const auto& m : machines) out.push_back(m["name"]);
    return out;
  }

  // Every page of GET /v1/machines?query, following nextCursor.
  std::vector<json> allPages(const std::string& query) {
    std::vector<json> pages;
    std::string cursor;
    // The bound ends a listing whose cursor never becomes null. It leaves ample room for the
    // longest listing here, 100 pages.
    for (int i = 0; i < 1000; ++i) {
      std::string path = "/v1/machines?" + query;
      // client() sends paths as they are written, so the cursor has to be escaped here.
      if (!cursor.empty()) path += "&cursor=" + httplib::detail::encode_query_param(cursor);
      pages.push_back(getJson(path));
      // This reference points into the last page, and the next push_back may move the pages. The
      // cursor is therefore copied out before the loop goes round.
      const json& next = pages.back()["nextCursor"];
      if (next.is_null()) return pages;
      cursor = next;
    }
    ADD_FAILURE() << "paging did not end";
    return pages;
  }

  std::optional<TestDevserver> server_;
  httplib::Headers auth_;
};

// The exact error object of a 404 answer.
std::string notFound(const httplib::Result& res, const std::string& message) {
  // The request ID is taken from the answer's own header, so the comparison also proves that
  // header and body name the same request. The message is pasted in without escaping, so it must
  // hold no quotes.
  return fmt::format(R"({{"error":{{"code":"not_found","message":"{}","requestId":"{}",)"
                     R"("retryable":false,"operationId":null}}}})",
                     message, res->get_header_value("X-Request-Id"));
}

// The body is compared as text, so the order of templates and keys counts, and so does what is
// left out: ubuntu-24.04 has no runtime, only agent-browser has the preboot keys, and "hidden"
// appears only where it is true. The index in {0} lets one argument fill the same spec in five
// places.
TEST_F(DevserverMachinesTest, TemplatesAreListedWithHiddenOnesMarked) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(
      get("/v1/templates"),
      fmt::format(
          R"({{"templates":[)"
          R"({{"id":"agent-browser","version":"2025.06.1","digest":"sha256:)"
          R"(88b77951457c4ef93df73df78236e4ba78bec56fb2a2e40a133f15e166d2228e",)"
          R"("description":"Ubuntu 24.04 with a headless browser, Node and Python for agents",)"
          R"("arch":"x86_64","runtime":{{"chromium":"137","node":"22","python":"3.12"}},)"
          R"("defaultSpec":{0},"capabilities":["browser","ssh","vault"],"preboot":true,)"
          R"("prebootSpecs":[{0}]}},)"
          R"({{"id":"ubuntu-24.04","version":"24.04.2","digest":"sha256:)"
          R"(a1c3c15cd76f858a4a2a50bea1ec1c2accf49c1934f48afe75ec6062bb15187a",)"
          R"("description":"Plain Ubuntu 24.04","arch":"x86_64","defaultSpec":{0},)"
          R"("capabilities":["ssh","vault"]}},)"
          R"({{"id":"python-3.12","version":"3.12.11","digest":"sha256:)"
          R"(4538206f99f56ad1e036c0ea10f84528192dceb30e631b5ae3bde980224dc26d",)"
          R"("description":"Ubuntu 24.04 with Python 3.12 and uv","arch":"x86_64",)"
          R"("runtime":{{"python":"3.12","uv":"0.7"}},"defaultSpec":{0},)"
          R"("capabilities":["ssh","vault"]}},)"
          R"({{"id":"agent-browser-canary","version":"2025.07.0-rc.1","digest":"sha256:)"
          R"(d740f65174f8dd7b2649723c1b93a09650871af3ca3a57f03216b376d21d6530",)"
          R"("description":"Next agent-browser release, for trying it early","arch":"x86_64",)"
          R"("runtime":{{"chromium":"138","node":"22","python":"3.12"}},"defaultSpec":{0},)"
          R"("capabilities":["browser","ssh","vault"],"hidden":true}}]}})",
          kStandardSpec));
}

TEST_F(DevserverMachinesTest, SandboxIsWrittenWithEveryKeyInOrderAndFoundByIdOrName) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    std::string body;
    std::string want;
  };
  // In the first case the bare template name becomes a reference with version and digest, and the
  // storage size of 20 GiB follows from the spec's persistentDiskGiB. In the second a rootDiskGiB
  // of 0 is dropped, while "persistent", "ready" and the error's null operationId are added. An
  // autoSuspendAfterSeconds given as null stays null, whereas leaving it out gives 1800. The time
  // with offset +02:00 comes back unchanged, not turned into UTC.
  const Case cases[] = {
      // What is not given is as the service sets it for a new sandbox in that state.
      {R"({"id":"m_webaaaa","name":"web","state":"stopped","template":"python-3.12",)"
       R"("metadata":{"team":"red"},"createdAt":"2025-05-01T10:20:30.123456789Z",)"
       R"("updatedAt":"2025-05-01T10:21:00Z"})",
       fmt::format(
           R"({{"id":"m_webaaaa","name":"web","desiredState":"stopped","state":"stopped",)"
           R"("revision":1,"operationId":null,"template":{{"id":"python-3.12",)"
           R"("version":"3.12.11","digest":"sha256:)"
           R"(4538206f99f56ad1e036c0ea10f84528192dceb30e631b5ae3bde980224dc26d"}},)"
           R"("spec":{},"storage":{{"sizeGiB":20,"mountPath":"/data","persistent":true,)"
           R"("synced":true}},"runtime":{{"ready":false}},"timeoutAt":null,"onTimeout":"pause",)"
           R"("autoSuspendAfterSeconds":1800,"metadata":{{"team":"red"}},"vault":true,)"
           R"("guestUser":"demo","createdAt":"2025-05-01T10:20:30.123456789Z",)"
           R"("updatedAt":"2025-05-01T10:21:00Z"}})",
           kStandardSpec)},
      // Every optional key present; nulls and empty values as the record writes them.
      {R"({"id":"m_full2345","name":"full","desiredState":"running","state":"suspended",)"
       R"("revision":7,"operationId":"op_123","template":{"id":"custom","version":"1",)"
       R"("digest":"sha256:00"},"snapshot":{"id":"sn_abc"},"image":{"id":"sn_abc"},)"
       R"("spec":{"vcpus":8,"memMiB":16384,"persistentDiskGiB":50,"rootDiskGiB":0},)"
       R"("storage":{"sizeGiB":50,"mountPath":"/work","synced":false,"snapshotSeq":12},)"
       R"("runtime":{"processesPreserved":false},"lastError":{"code":"boot_failed",)"
       R"("message":"guest did not start","requestId":"req_1","retryable":true},)"
       R"("timeoutAt":"2025-05-02T00:00:00Z","archiveAt":"2025-06-01T00:00:00+02:00",)"
       R"("onTimeout":"kill","autoSuspendAfterSeconds":null,)"
       R"("autoSuspendedAt":"2025-05-01T11:00:00.5Z","metadata":null,"vault":false,)"
       R"("guestUser":"alice","createdAt":"2025-05-01T10:00:00Z",)"
       R"("updatedAt":"2025-05-01T11:00:00.5Z"})",
       R"({"id":"m_full2345","name":"full","desiredState":"running","state":"suspended",)"
       R"("revision":7,"operationId":"op_123","template":{"id":"custom","version":"1",)"
       R"("digest":"sha256:00"},"snapshot":{"id":"sn_abc"},"image":{"id":"sn_abc"},)"
       R"("spec":{"vcpus":8,"memMiB":16384,"persistentDiskGiB":50},)"
       R"("storage":{"sizeGiB":50,"mountPath":"/work","persistent":true,"synced":false,)"
       R"("snapshotSeq":12},"runtime":{"ready":false,"processesPreserved":false},)"
       R"("lastError":{"code":"boot_failed","message":"guest did not start",)"
       R"("requestId":"req_1","retryable":true,"operationId":null},)"
       R"("timeoutAt":"2025-05-02T00:00:00Z","archiveAt":"2025-06-01T00:00:00+02:00",)"
       R"("onTimeout":"kill","autoSuspendAfterSeconds":null,)"
       R"("autoSuspendedAt":"2025-05-01T11:00:00.5Z","metadata":null,"vault":false,)"
       R"("guestUser":"alice","createdAt":"2025-05-01T10:00:00Z",)"
       R"("updatedAt":"2025-05-01T11:00:00.5Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The answer to the POST and both later reads must be the same bytes, so creating and reading
    // may not write a sandbox differently.
    EXPECT_EQ(post("/_dev/machines", c.body), c.want);
    // The ID and name to look up come from the expected body, so a new case needs no further
    // fields.
    auto m = json::parse(c.want);
    EXPECT_EQ(get("/v1/machines/" + m["id"].get<std::string>()), c.want);
    EXPECT_EQ(get("/v1/machines/" + m["name"].get<std::string>()), c.want);
  }
}

TEST_F(DevserverMachinesTest, LookupTakesIdsFirstDecodesOnceAndAnswersNotFound) {
  ASSERT_NO_FATAL_FAILURE(start());
  post("/_dev/machines", R"({"id":"m_aaaa","name":"web-x"})");
  // A name that looks like the other sandbox's ID.
  post("/_dev/machines", R"({"id":"m_bbbb","name":"m_aaaa"})");

  // Two sandboxes answer to m_aaaa, one by ID and one by name. The ID wins, so the result is web-x
  // and not m_bbbb.
  EXPECT_EQ(getJson("/v1/machines/m_aaaa")["name"], "web-x");
  // %2D is an escaped "-", so this is the name web-x after one decoding.
  EXPECT_EQ(getJson("/v1/machines/web%2Dx")["id"], "m_aaaa");

  // %252D decodes once to the text %2D, which is in no name; decoding twice would wrongly find
  // web-x. The other paths show that an unknown ID, a different case and a mere prefix of a name
  // do not match.
  for (const char* path : {"/v1/machines/web%252Dx", "/v1/machines/m_zzzz", "/v1/machines/Web-X",
                           "/v1/machines/web"}) {
    SCOPED_TRACE(path);
    auto res = client().Get(path, auth_);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, notFound(res, "no such sandbox"));
  }
}

TEST_F(DevserverMachinesTest, DevBodiesAreChecked) {
  ASSERT_NO_FATAL_FAILURE(start());
  // One sandbox and one snapshot exist beforehand, so that the 409 cases have something to collide
  // with.
  post("/_dev/machines", R"({"id":"m_taken","name":"taken"})");
  post("/_dev/snapshots", R"({"id":"sn_taken","name":"taken"})");
  struct Case {
    const char* path;
    const char* body;
    int status;
    // Empty when the wording comes from the record reader; then only the prefix "invalid sandbox:
    // " is checked, so leave it empty for sandbox cases only.
    std::string message;
  };
  // A body that is wrong in itself gives 400, and one that collides with an existing record gives
  // 409. For sandboxes both name and ID must be free. For snapshots only the ID is tried here,
  // because their names may repeat.
  const Case cases[] = {
      {"/_dev/machines", "[]", 400, "request body is not a JSON object"},
      {"/_dev/machines", R"({"state":"running"})", 400, "invalid sandbox: name is required"},
      {"/_dev/machines", R"({"name":"a","template":"nope"})", 400,
       "invalid sandbox: unknown template \"nope\""},
      {"/_dev/machines", R"({"name":"a","id":"m_ABC"})", 400,
       "invalid sandbox: ID \"m_ABC\" is not \"m_\" followed by letters a to z and 2 to 7"},
      {"/_dev/machines", R"({"name":"a","createdAt":"yesterday"})", 400, ""},
      {"/_dev/machines", R"({"name":"a","metadata":{"n":1}})", 400, ""},
      {"/_dev/machines", R"({"name":"taken"})", 409, "cannot add sandbox: name \"taken\" is taken"},
      {"/_dev/machines", R"({"name":"other","id":"m_taken"})", 409,
       "cannot add sandbox: ID m_taken is taken"},
      {"/_dev/snapshots", R"({"description":"x"})", 400, "invalid snapshot: name is required"},
      {"/_dev/snapshots", R"({"name":"a","id":"m_abc"})", 400,
       "invalid snapshot: ID \"m_abc\" does not begin with \"sn_\""},
      {"/_dev/snapshots", R"({"name":"a","template":"nope"})", 400,
       "invalid snapshot: unknown template \"nope\""},
      {"/_dev/snapshots", R"({"name":"a","id":"sn_taken"})", 409,
       "cannot add snapshot: ID sn_taken is taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // post() has already compared the status; what is left is the error object, whose code must
    // agree with that status.
    auto err = json::parse(post(c.path, c.body, c.status), nullptr, false)["error"];
    EXPECT_EQ(err["code"], c.status == 409 ? "already_exists" : "bad_request");
    // Decoder messages are the record reader's own; only their prefix is ours.
    if (c.message.empty())
      EXPECT_TRUE(err["message"].get<std::string>().starts_with("invalid sandbox: ")) << err;
    else
      EXPECT_EQ(err["message"], c.message);
  }
  // Still one of each: a refused body must not leave a record behind.
  EXPECT_EQ(getJson("/v1/machines")["machines"].size(), 1u);
  EXPECT_EQ(getJson("/v1/snapshots")["snapshots"].size(), 1u);
}

TEST_F(DevserverMachinesTest, SeededSandboxesVaryInStateAndLabels) {
  // The fake clock fixes the time of the start, so the creation times of the seeded sandboxes can
  // be worked out exactly.
  ASSERT_NO_FATAL_FAILURE(start({"--seed-machines", "4", "--fake-clock", kFakeStart}));
  auto list = getJson("/v1/machines")["machines"];
  ASSERT_EQ(list.size(), 4u);
  struct Want {
    const char* name;
    const char* state;
    bool ready;
    const char* env;
    const char* team;
  };
  // States and teams repeat after three sandboxes and env after two. The fourth is thus running
  // and blue like the first, but prod like the second.
  const Want want[] = {{"box-1", "running", true, "dev", "blue"},
                       {"box-2", "suspended", false, "prod", "green"},
                       {"box-3", "stopped", false, "dev", "red"},
                       {"box-4", "running", true, "prod", "blue"}};
  std::set<std::string> ids;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].name);
    const json& m = list[i];
    EXPECT_EQ(m["name"], want[i].name);
    EXPECT_EQ(m["state"], want[i].state);
    EXPECT_EQ(m["desiredState"], want[i].state);
    EXPECT_EQ(m["runtime"]["ready"], want[i].ready);
    EXPECT_EQ(m["metadata"], json({{"env", want[i].env}, {"team", want[i].team}}));
    EXPECT_EQ(m["template"], json::parse(kAgentBrowserRef));
    EXPECT_EQ(m["spec"], json::parse(kStandardSpec));
    // Sixteen characters after the prefix, from the same letters a to z and digits 2 to 7 that the
    // check of given IDs allows.
    EXPECT_TRUE(std::regex_match(m["id"].get<std::string>(), std::regex("m_[a-z2-7]{16}")))
        << m["id"];
    ids.insert(m["id"]);
    // A minute apart, the last a minute before the start.
    EXPECT_EQ(m["createdAt"], timeAfter(kFakeStart, fmt::format("-{}m", 4 - i)));
    EXPECT_EQ(m["updatedAt"], m["createdAt"]);
  }
  // A set drops duplicates, so four entries mean four different IDs.
  EXPECT_EQ(ids.size(), 4u);
  // Only the suspended sandbox is checked for its whole runtime object, which says that its
  // processes were kept although it is not ready.
  EXPECT_EQ(list[1]["runtime"], json({{"ready", false}, {"processesPreserved", true}}));
}

TEST_F(DevserverMachinesTest, PagesCoverEverySandboxOnceInCreationOrder) {
  ASSERT_NO_FATAL_FAILURE(start({"--seed-machines", "250"}));
  std::vector<std::string> want;
  // This is creation order, not order by name: box-10 comes after box-9, where sorting as text
  // would put it after box-1.
  for (int i = 1; i <= 250; ++i) want.push_back(fmt::format("box-{}", i));

  // Pages after the first are asked for after two more sandboxes came: one created before
  // every other (so before the cursor) and one after.
  auto first = getJson("/v1/machines");
  ASSERT_EQ(first["machines"].size(), 100u);
  ASSERT_TRUE(first["nextCursor"].is_string());
  // Asking again without a change must give the same page, including the same cursor.
  EXPECT_EQ(getJson("/v1/machines"), first);
  // This one sorts ahead of the whole first page, so following the cursor must neither show it nor
  // shift the later pages. The one made next sorts last and must still turn up on the final page.
  post("/_dev/machines", R"({"name":"early","createdAt":"2000-01-01T00:00:00Z"})");
  post("/_dev/machines", R"({"name":"late","createdAt":"2100-01-01T00:00:00Z"})");

  std::vector<std::string> got = names(first["machines"]);
  std::vector<size_t> sizes = {first["machines"].size()};
  std::string cursor = first["nextCursor"];
  for (;;) {
    auto page = getJson("/v1/machines?cursor=" + httplib::detail::encode_query_param(cursor));
    sizes.push_back(page["machines"].size());
    for (const auto& n : names(page["machines"])) got.push_back(n);
    if (page["nextCursor"].is_null()) break;
    // A cursor that does not move on would ask for the same page forever, as this loop has no
    // bound of its own.
    ASSERT_NE(page["nextCursor"], cursor);
    cursor = page["nextCursor"];
  }
  // Only "late" joins the expected names; "early" lies before the cursor and stays unseen.
  want.push_back("late");
  EXPECT_EQ(got, want);
  // 250 seeded sandboxes and "late" make 251, which is 100 + 100 + 51.
  EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 51}));

  // A fresh listing sees both; limits below 1 and above 1000 fall back to 100 and 1000.
  auto all = allPages("limit=7");
  // Now 252 sandboxes exist, and 252 / 7 is exactly 36. The last page is full and must still say
  // that nothing follows, or a 37th, empty page would be fetched.
  EXPECT_EQ(all.size(), 36u);
  EXPECT_EQ(all.front()["machines"][0]["name"], "early");
  EXPECT_EQ(getJson("/v1/machines?limit=0")["machines"].size(), 100u);
  // A limit within range is used as given, and 300 is more than the 252 there are, so a single
  // page holds them all.
  EXPECT_EQ(getJson("/v1/machines?limit=300")["machines"].size(), 252u);
  EXPECT_TRUE(getJson("/v1/machines?limit=300")["nextCursor"].is_null());
}

TEST_F(DevserverMachinesTest, MetadataFilterKeepsSandboxesHoldingEveryPair) {
  ASSERT_NO_FATAL_FAILURE(start());
  post("/_dev/machines", R"({"name":"a","metadata":{"team":"red","env":"dev"}})");
  post("/_dev/machines", R"({"name":"b","metadata":{"team":"red","env":"prod"}})");
  post("/_dev/machines", R"({"name":"c","metadata":{"team":"blue","url":"http://x y"}})");
  post("/_dev/machines", R"({"name":"d"})");
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", {"a", "b", "c", "d"}},
      {"metadata=team%3Ared", {"a", "b"}},
      {"metadata=env%3Adev&metadata=team%3Ared", {"a"}},
      {"metadata=team%3Ared&metadata=team%3Ablue", {}},
      {"metadata=url%3Ahttp%3A%2F%2Fx+y", {"c"}},
      {"metadata=team%3A", {}},
      {"metadata=owner%3Abob", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto page = getJson(std::string("/v1/machines?") + c.query);
    EXPECT_EQ(names(page["machines"]), c.names);
    EXPECT_TRUE(page["nextCursor"].is_null());
  }

  // Pages count only matching sandboxes, and the last one says it is the last.
  auto pages = allPages("metadata=team%3Ared&limit=1");
  // Two matches at one per page give two pages. The sandboxes c and d come after b but do not
  // match, so they must not cause a further cursor.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(names(pages[0]["machines"]), std::vector<std::string>{"a"});
  EXPECT_EQ(names(pages[1]["machines"]), std::vector<std::string>{"b"});
}

TEST_F(DevserverMachinesTest, BadListQueriesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start({"--seed-machines", "1"}));
  struct Case {
    const char* query;
    const char* message;
  };
  // The refused text is quoted back in the message. A negative limit is an error, unlike 0, which
  // falls back to the default page size in the paging test.
  const Case cases[] = {
      {"metadata=team", "invalid metadata filter \"team\": want key:value"},
      {"limit=ten", "invalid limit \"ten\": want a whole number"},
      {"limit=-1", "invalid limit \"-1\": want a whole number"},
      {"cursor=abc", "invalid cursor \"abc\""},
      {"cursor=1.2000000000.m_a", "invalid cursor \"1.2000000000.m_a\""},
      // A byte that is not UTF-8 is echoed as U+FFFD, not turned into a failed answer.
      {"cursor=%FF", "invalid cursor \"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // These are reads of the public API, so they go through get() with credentials; only then is
    // it the query that is refused and not the caller.
    auto err = json::parse(get(std::string("/v1/machines?") + c.query, 400))["error"];
    EXPECT_EQ(err["code"], "bad_request");
    EXPECT_EQ(err["message"], c.message);
  }
}

TEST_F(DevserverMachinesTest, SnapshotsAreListedOldestFirstAndFoundByIdOrName) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The body posted below gives dataSizeBytes as 0, and the key is missing here, whereas an
  // exclusiveBytes of 0 is kept. guestUser was not given and becomes the owner's login.
  // rootSizeBytes is the template's root disk of 10 GiB in bytes, 10 × 1073741824.
  const std::string base = fmt::format(
      R"({{"id":"sn_first","name":"base","description":"clean install",)"
      R"("sourceMachineId":"m_webaaaa","sourceSnapshotSeq":3,"template":{{"id":"ubuntu-24.04",)"
      R"("version":"24.04.2","digest":"sha256:)"
      R"(a1c3c15cd76f858a4a2a50bea1ec1c2accf49c1934f48afe75ec6062bb15187a"}},)"
      R"("rootSizeBytes":10737418240,"exclusiveBytes":0,"createdAt":"2025-05-03T08:00:00.25Z",)"
      R"("defaultSpec":{},"status":"pending","guestUser":"demo"}})",
      kStandardSpec);
  // Here dataSizeBytes was not given at all and becomes 2147483648, which is 2 GiB, so leaving it
  // out differs from sending 0. An empty guestUser drops the key, while the empty sourceMachineId
  // and the zero sourceSnapshotSeq are still written.
  const std::string failed =
      fmt::format(R"({{"id":"sn_second","name":"base","sourceMachineId":"","sourceSnapshotSeq":0,)"
                  R"("template":{},"rootSizeBytes":10737418240,"dataSizeBytes":2147483648,)"
                  R"("createdAt":"2025-05-02T08:00:00Z","defaultSpec":{},"status":"failed",)"
                  R"("error":"upload interrupted"}})",
                  kAgentBrowserRef, kStandardSpec);

  // The newer snapshot is added first, so a list in order of insertion would fail the comparison
  // further down; the order has to come from createdAt.
  EXPECT_EQ(
      post("/_dev/snapshots", R"({"id":"sn_first","name":"base","description":"clean install",)"
                              R"("sourceMachineId":"m_webaaaa","sourceSnapshotSeq":3,)"
                              R"("template":"ubuntu-24.04","dataSizeBytes":0,"exclusiveBytes":0,)"
                              R"("createdAt":"2025-05-03T08:00:00.25Z","status":"pending"})"),
      base);
  EXPECT_EQ(post("/_dev/snapshots",
                 R"({"id":"sn_second","name":"base","createdAt":"2025-05-02T08:00:00Z",)"
                 R"("status":"failed","error":"upload interrupted","guestUser":""})"),
            failed);

  EXPECT_EQ(get("/v1/snapshots"), R"({"snapshots":[)" + failed + "," + base + "]}");
  EXPECT_EQ(get("/v1/snapshots/sn_first"), base);
  // Names may repeat: the first in list order answers.
  EXPECT_EQ(get("/v1/snapshots/base"), failed);
  auto res = client().Get("/v1/snapshots/sn_none", auth_);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, notFound(res, "no such snapshot"));
}

TEST_F(DevserverMachinesTest, ReadsNeedCredentialsWithTheirScope) {
  ASSERT_NO_FATAL_FAILURE(start({"--seed-machines", "1"}));
  post("/_dev/snapshots", R"({"name":"base"})");
  // An API key with only these scopes.
  auto keyWith = [&](const json& scopes) -> httplib::Headers {
    // The key is made with demo's access token, so it belongs to the user who owns the seeded
    // sandbox and the snapshot. On failure the lambda returns no headers, and the cases that use
    // that key then fail with 401.
    auto res = client().Post("/v1/keys", auth_, json{{"name", "k"}, {"scopes", scopes}}.dump(),
                             "application/json");
    EXPECT_TRUE(res && res->status == 201) << (res ? res->body : "no answer");
    if (!res || res->status != 201) return {};
    return {{"X-API-Key", json::parse(res->body)["key"].get<std::string>()}};
  };
  // The braces make a JSON array with one string, which is what the scopes field holds, not a bare
  // string.
  const httplib::Headers machinesOnly = keyWith({"machines:read"});
  const httplib::Headers imagesOnly = keyWith({"images:read"});
  const httplib::Headers none;

  struct Case {
    const char* path;
    // A reference, so the headers must outlive the table; the three sets above are locals of the
    // same test.
    const httplib::Headers& headers;
    int status;
    std::string code;  // of the error; empty for a success
  };
  const std::string unauthenticated = "unauthenticated", scope = "insufficient_scope";
  // No credentials at all give 401; a valid key without the needed scope gives 403. Templates are
  // read under machines:read together with sandboxes, and only snapshots need images:read. The
  // paths of single records need the same scope as their lists.
  const Case cases[] = {
      {"/v1/templates", none, 401, unauthenticated},
      {"/v1/machines", none, 401, unauthenticated},
      {"/v1/machines/box-1", none, 401, unauthenticated},
      {"/v1/snapshots", none, 401, unauthenticated},
      {"/v1/snapshots/base", none, 401, unauthenticated},
      {"/v1/templates", machinesOnly, 200, ""},
      {"/v1/machines", machinesOnly, 200, ""},
      {"/v1/machines/box-1", machinesOnly, 200, ""},
      {"/v1/snapshots", machinesOnly, 403, scope},
      {"/v1/snapshots/base", machinesOnly, 403, scope},
      {"/v1/templates", imagesOnly, 403, scope},
      {"/v1/machines", imagesOnly, 403, scope},
      {"/v1/machines/box-1", imagesOnly, 403, scope},
      {"/v1/snapshots", imagesOnly, 200, ""},
      {"/v1/snapshots/base", imagesOnly, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.path,
                             c.headers.empty() ? "no credentials" : c.headers.begin()->second));
    auto body = json::parse(getWith(c.headers, c.path, c.status), nullptr, false);
    // A success has no error object and counts as an empty code, so one comparison covers both
    // kinds of case.
    EXPECT_EQ(body.contains("error") ? body["error"]["code"].get<std::string>() : "", c.code);
  }
}

TEST_F(DevserverMachinesTest, EachUserSeesOnlyTheirOwn) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The user parameter picks the owner, so records can be made for alice while demo is signed in.
  post("/_dev/machines?user=alice", R"({"id":"m_alice","name":"web"})");
  post("/_dev/snapshots?user=alice", R"({"id":"sn_alice","name":"base"})");
  // Names are per user; IDs are the service's.
  post("/_dev/machines", R"({"id":"m_demo","name":"web"})");
  // The ID is refused although demo cannot see the sandbox that holds it, while the name "web" was
  // free for demo one line earlier.
  post("/_dev/machines", R"({"id":"m_alice","name":"other"})", 409);

  // One entry, although two sandboxes named web exist on the server.
  EXPECT_EQ(names(getJson("/v1/machines")["machines"]), std::vector<std::string>{"web"});
  EXPECT_EQ(getJson("/v1/machines/web")["id"], "m_demo");
  get("/v1/machines/m_alice", 404);
  EXPECT_EQ(getJson("/v1/snapshots")["snapshots"], json::array());
  get("/v1/snapshots/sn_alice", 404);

  // The server and its records stay the same; only the token changes, so the same paths must now
  // give the other user's view.
  ASSERT_NO_FATAL_FAILURE(signIn("alice"));
  auto mine = getJson("/v1/machines")["machines"];
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["id"], "m_alice");
  // The guest user was not given and follows the owner, not the user who was signed in when the
  // sandbox was made.
  EXPECT_EQ(mine[0]["guestUser"], "alice");
  EXPECT_EQ(getJson("/v1/machines/web")["id"], "m_alice");
  EXPECT_EQ(getJson("/v1/snapshots/base")["id"], "sn_alice");
  get("/v1/machines/m_demo", 404);
}

TEST_F(DevserverMachinesTest, TenThousandSandboxesListInReasonableTime) {
  using Clock = std::chrono::steady_clock;
  // A steady clock does not jump when the system time is set, so the measured spans cannot be
  // wrong for that reason.
  auto t0 = Clock::now();
  // The first span covers launching the server, seeding it and signing in.
  ASSERT_NO_FATAL_FAILURE(start({"--seed-machines", "10000"}));
  auto started = Clock::now() - t0;

  t0 = Clock::now();
  // An empty query means the default limit, so 10000 sandboxes need 100 requests of 100 each.
  auto pages = allPages("");
  auto listed = Clock::now() - t0;
  std::set<std::string> ids;
  for (const auto& p : pages)
    for (const auto& m : p["machines"]) ids.insert(m["id"].get<std::string>());
  EXPECT_EQ(pages.size(), 100u);
  // Together with the page count this shows that no sandbox was skipped or given twice: a repeated
  // one would make the set smaller.
  EXPECT_EQ(ids.size(), 10000u);
  // A limit above the maximum is lowered to 1000 rather than refused.
  EXPECT_EQ(getJson("/v1/machines?limit=5000")["machines"].size(), 1000u);

  // Generic because the caller passes spans in the clock's own unit; the cast drops fractions of a
  // millisecond.
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  // Properties end up in GoogleTest's report, where runs can be compared; they do not affect the
  // result. Only the listing time has a limit, the start time is just recorded.
  RecordProperty("start_ms", static_cast<int>(ms(started)));
  RecordProperty("full_listing_ms", static_cast<int>(ms(listed)));
  // The casts match %lld, since the type that count() returns differs between platforms.
  std::printf("10000 sandboxes: start %lld ms, full listing in 100 pages %lld ms\n",
              static_cast<long long>(ms(started)), static_cast<long long>(ms(listed)));
  // Generous, for a machine shared with other work.
  EXPECT_LT(listed, std::chrono::seconds(30));
}

}  // namespace
}  // namespace sv::e2e
