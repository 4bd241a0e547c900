/*
 * Runs the command-line app inside the test process against a scripted HTTP server and compares
 * exit codes, output streams and the requests made. The first tests call helpers directly: the
 * reference pattern, the spec and metadata strings, and the resolver that picks a machine from a
 * list. The others script answers on srv, run the app and read its streams back, with the record
 * strings below as service data. For get, the order of requests is checked too: direct read, list
 * if that finds no match, fresh read by ID, then the snapshot name.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/frame/help.h"
#include "cmd/skelvane/sandbox/metadata.h"
#include "cmd/skelvane/sandbox/sandbox.h"
#include "tests/api/scripted_server.h"
#include "tests/cmd/fixed_zone.h"
#include "tests/cmd/service_test.h"
#include "tests/cmd/test_app.h"

namespace skelvane {
namespace {

using testing::ScriptedServer;
using testing::TestApp;

// Everything set: shown with the snapshot it came from, its timeout, labels and last error.
const std::string kWebListed =
    R"({"id":"m_abc234","name":"web","desiredState":"running","state":"running","revision":3,)"
    R"("operationId":null,"template":{"id":"agent-browser","version":"1.2","digest":"sha256:x"},)"
    R"("snapshot":{"id":"s_1"},"spec":{"vcpus":4,"memMiB":8192,"persistentDiskGiB":20},)"
    R"("storage":{"sizeGiB":20,"mountPath":"","persistent":true,"synced":true},)"
    R"("runtime":{"ready":false},"lastError":{"code":"boot_failed","message":""},)"
    R"("timeoutAt":"2026-06-09T10:43:18Z","onTimeout":"pause","autoSuspendAfterSeconds":1800,)"
    R"("metadata":{"team":"red","env":"dev"},"vault":false,"guestUser":"alice",)"
    R"("createdAt":"2026-06-09T01:05:00Z","updatedAt":"2026-06-09T02:00:00Z"})";
// As little as the service may send.
const std::string kDb =
    R"({"id":"m_bbb","name":"db","state":"suspended","template":{"id":"base"},)"
    R"("runtime":{"ready":false},"timeoutAt":null,"autoSuspendAfterSeconds":null,"vault":true,)"
    R"("createdAt":"2025-12-31T16:00:00Z"})";
// Created in an earlier year than the test clock's, so the table prints "Mar 7 2025", with the
// year and without a time.
const std::string kWorker =
    R"({"id":"m_ccc","name":"worker-7","state":"running","template":{"id":"agent-browser"},)"
    R"("runtime":{"ready":true},"vault":true,"createdAt":"2025-03-07T00:05:00Z"})";

// Pastes the records in unparsed, so each must be a complete JSON object. An empty vector gives an
// empty array, and the null cursor marks a list with no further page.
std::string list(const std::vector<std::string>& machines) {
  std::string out = R"({"machines":[)";
  for (size_t i = 0; i < machines.size(); ++i) out += (i ? "," : "") + machines[i];
  return out + R"(],"nextCursor":null})";
}

// Neither argument is escaped; a quote or backslash in one would break the JSON.
std::string apiError(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("}})";
}

// A machine record with only an ID and a name.
std::string named(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","state":"running",)" +
         R"("runtime":{"ready":true},"vault":true})";
}

// The clock reads 19:13:20 on 9 June 2026, local time.
struct MachinesTest : testing::ServiceTest {
  // Paths with their query, in order of arrival and without the method. Comparing the whole vector
  // also proves that no further request was made.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& s : srv.seen()) out.push_back(s.target);
    return out;
  }
};

TEST(DirectReference, Pattern) {
  // Names may have 63 characters but not 64, and may end but not start with a hyphen. The
  // underscore is accepted in the m_ form alone, so "my_box" fails, and "m_189" shows that not
  // every digit is allowed after m_. "web\n" guards against a pattern whose end anchor would
  // tolerate a final newline.
  const std::pair<std::string, bool> cases[] = {
      {"m_abc234", true},
      {"web", true},
      {"9lives", true},
      {"a-b-", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"m_ABC", false},
      {"m_189", false},
      {"m_", false},
      {"-web", false},
      {"My_Box", false},
      {"my_box", false},
      {"web\n", false},
      {"web/x", false},
      {"", false},
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(isDirectReference(ref), want) << ref;
}

TEST(SpecString, RootDiskOnlyWhenGiven) {
  // The fourth number is the root disk and is left out when 0. A persistent disk of 0 is still
  // printed, as "0GiB".
  EXPECT_EQ(specString({4, 8192, 20, 10}), "4vcpu/8192MiB/20GiB/root 10GiB");
  EXPECT_EQ(specString({2, 4096, 0, 0}), "2vcpu/4096MiB/0GiB");
}

TEST(MetaFlag, SplitsAtTheFirstEquals) {
  metaFlag f;
  // A false result from set means success. The value keeps any later "=", so "q=a=b" stores "a=b"
  // under q, and a repeated key replaces the earlier value: team ends as blue.
  EXPECT_FALSE(f.set("team=red"));
  EXPECT_FALSE(f.set("q=a=b"));
  EXPECT_FALSE(f.set("empty="));
  EXPECT_FALSE(f.set("team=blue"));
  EXPECT_EQ(f.values,
            (std::map<std::string, std::string>{{"team", "blue"}, {"q", "a=b"}, {"empty", ""}}));
  EXPECT_EQ(f.string(), "empty=,q=a=b,team=blue");
  EXPECT_EQ(f.set("team").message(), "want key=value, got \"team\"");
  EXPECT_EQ(f.set("=v").message(), "want key=value, got \"=v\"");
  // The two refused values above left the map as it was.
  EXPECT_EQ(f.values.size(), 3u);
  EXPECT_EQ(metadataString({}), "");
  // Byte order: upper case before lower case.
  EXPECT_EQ(metadataString({{"b", "1"}, {"B", "2"}, {"a", "3"}}), "B=2,a=3,b=1");
}

TEST(ResolveMachine, IDsWinOverNames) {
  auto m = [](std::string id, std::string name) {
    skelvaneapi::Machine x;
    x.ID = std::move(id);
    x.Name = std::move(name);
    return x;
  };
  // The first machine is named like the second one's ID, so "m_zzz" finds the right one only if
  // IDs are tried before names. Names compare by exact case: "web" fits two machines, "Web" one
  // and "WEB" none. The ambiguity message gives the IDs in list order.
  const std::vector<skelvaneapi::Machine> ms = {m("m_aaa", "m_zzz"), m("m_zzz", "web"),
                                                m("m_bbb", "web"), m("m_ccc", "Web")};
  EXPECT_EQ(resolveMachine(ms, "m_zzz")->ID, "m_zzz");
  EXPECT_EQ(resolveMachine(ms, "Web")->ID, "m_ccc");
  EXPECT_EQ(resolveMachine(ms, "web").error().message(),
            "name \"web\" is ambiguous (m_zzz, m_bbb); use the sandbox ID");
  EXPECT_EQ(resolveMachine(ms, "WEB").error().message(), "no sandbox with ID or name \"WEB\"");
  sv::Error empty = resolveMachine(ms, "").error();
  // The error type matters: GetWrongUse expects exit code 2 for an empty reference, while unknown
  // and ambiguous names exit with 1.
  ASSERT_TRUE(empty.is<usageError>());
  EXPECT_EQ(empty.message(), "missing sandbox ID or name");
}

TEST_F(MachinesTest, ListTable) {
  srv.answer("GET /v1/machines", 200, list({kWebListed, kDb, kWorker}));
  EXPECT_EQ(t.run({"ls"}), 0);
  // Times are local, nine hours ahead of UTC. web, from 01:05 UTC today, shows just 10:05; db,
  // from 16:00 UTC on 31 December, falls on 1 January of the current year and so shows no year.
  // "(not ready)" is added for a running machine but not for the paused db, whose runtime isn't
  // ready either.
  EXPECT_EQ(t.out.str(),
            "NAME      STATE                TEMPLATE       CREATED\n"
            "web       Running (not ready)  agent-browser  10:05\n"
            "db        Paused               base           Jan 1 01:00\n"
            "worker-7  Running              agent-browser  Mar 7 2025\n");
  EXPECT_EQ(t.err.str(), "");
  EXPECT_EQ(targets(), std::vector<std::string>{"/v1/machines"});
}

TEST_F(MachinesTest, ListSendsEveryMetadataPair) {
  // Pairs go out in key order, not in the order typed, and as key:value, with the colon encoded as
  // %3A. Both spellings of the flag are covered.
  srv.answer("GET /v1/machines?metadata=env%3Adev&metadata=team%3Ared", 200, list({}));
  EXPECT_EQ(t.run({"list", "--meta", "team=red", "--meta=env=dev"}), 0);
  EXPECT_EQ(t.out.str(), "NAME  STATE  TEMPLATE  CREATED\n");
  EXPECT_EQ(targets().size(), 1u);
}

TEST_F(MachinesTest, ListJSON) {
  // A null list from the service must still print as an empty array, so that a reader of the JSON
  // can iterate over it.
  srv.answer("GET /v1/machines", 200, R"({"machines":null})");
  EXPECT_EQ(t.run({"ls", "--json"}), 0);
  EXPECT_EQ(t.out.str(), "[]\n");
}

TEST_F(MachinesTest, ListWrongUse) {
  EXPECT_EQ(t.run({"ls", "--meta", "team"}), 2);
  EXPECT_EQ(t.out.str(), "");
  // A bad flag value is reported without the "skelvane: " prefix and followed by the usage of ls,
  // then the global usage. The stray argument below gets the prefix and the global usage alone.
  EXPECT_TRUE(t.err.str().starts_with(
      "invalid value \"team\" for flag -meta: want key=value, got \"team\"\nUsage of ls:\n"))
      << t.err.str();
  EXPECT_NE(t.err.str().find(
                "  -meta value\n    \tonly sandboxes with metadata key=value (repeatable; all "
                "must match)\n"),
            std::string::npos);
  EXPECT_TRUE(t.err.str().ends_with(globalUsage()));

  // A second app, because the stream of t still holds the first run's text.
  TestApp u;
  EXPECT_EQ(u.run({"ls", "extra"}), 2);
  EXPECT_EQ(u.err.str(), "skelvane: ls takes no arguments (got extra)\n" + globalUsage());
  EXPECT_TRUE(srv.seen().empty());
}

TEST_F(MachinesTest, ListServiceError) {
  srv.answer("GET /v1/machines", 403, apiError("insufficient_scope", "machines:read needed"));
  // Service errors exit with 1, wrong use with 2. The wording of the hint is left open here.
  EXPECT_EQ(t.run({"ls"}), 1);
  EXPECT_EQ(t.out.str(), "");
  EXPECT_TRUE(
      t.err.str().starts_with("skelvane: error insufficient_scope: machines:read needed\nhint: "))
      << t.err.str();
}

// The middle entry is hidden and must not reach the table. The runtime of base has the keys "a"
// and "a-b" to fix the sort order: the finished "key=value" texts are ordered, and since "-" sorts
// before "=", "a-b=2" comes before "a=1". Ordering by key alone would reverse them.
const std::string kTemplates =
    R"({"templates":[)"
    R"({"id":"agent-browser","version":"1.2","digest":"d","description":"Browser and agent",)"
    R"("arch":"amd64","runtime":{"python":"3.12","node":"22"},)"
    R"("defaultSpec":{"vcpus":4,"memMiB":8192,"persistentDiskGiB":20,"rootDiskGiB":10}},)"
    R"({"id":"secret","version":"0","digest":"","arch":"arm64","hidden":true,)"
    R"("defaultSpec":{"vcpus":1,"memMiB":512,"persistentDiskGiB":0}},)"
    R"({"id":"base","version":"2","digest":"","arch":"arm64","runtime":{"a":"1","a-b":"2"},)"
    R"("defaultSpec":{"vcpus":2,"memMiB":4096,"persistentDiskGiB":10}}]})";

TEST_F(MachinesTest, TemplatesTableLeavesHiddenOut) {
  srv.answer("GET /v1/templates", 200, kTemplates);
  EXPECT_EQ(t.run({"templates"}), 0);
  // The base row has no description, yet its runtime cell is still padded to the column width, so
  // that line ends in spaces.
  EXPECT_EQ(t.out.str(),
            "ID             VERSION  ARCH   DEFAULT SPEC                    RUNTIME              "
            "DESCRIPTION\n"
            "agent-browser  1.2      amd64  4vcpu/8192MiB/20GiB/root 10GiB  node=22,python=3.12  "
            "Browser and agent\n"
            "base           2        arm64  2vcpu/4096MiB/10GiB             a-b=2,a=1            "
            "\n");
}

TEST_F(MachinesTest, TemplatesJSONKeepsHidden) {
  srv.answer("GET /v1/templates", 200,
             R"({"templates":[{"id":"secret","version":"0","digest":"","description":"x&y",)"
             R"("arch":"arm64","hidden":true,"defaultSpec":{"vcpus":1,"memMiB":512}}]})");
  EXPECT_EQ(t.run({"templates", "--json"}), 0);
  EXPECT_EQ(t.out.str(), R"({
  "templates": [
    {
      "id": "secret",
      "version": "0",
      "digest": "",
      "description": "x\u0026y",
      "arch": "arm64",
      "defaultSpec": {
        "vcpus": 1,
        "memMiB": 512,
        "persistentDiskGiB": 0
      },
      "hidden": true
    }
  ]
}
)");
}

// What get prints for kWebListed. The timeout is 10:43:18 UTC and the clock reads 10:13:20, which
// leaves 29m58s and shows as 19:43 local time. The 1800 idle seconds become 30m. The record's
// mountPath is empty, so "/data" comes from the program. The vault line appears because the vault
// is off; db, with it on, has no such line.
const std::string kWebDetail =
    "Name:        web\n"
    "State:       Running (not ready)\n"
    "User:        alice\n"
    "Template:    Snapshot base-image\n"
    "Storage:     20 GB for home and the workspace (/data)\n"
    "Last error:  boot_failed\n"
    "Timeout:     pauses in 29m58s (at 19:43)\n"
    "Auto-pause:  after 30m idle\n"
    "Metadata:    env=dev,team=red\n"
    "Vault:       off\n"
    "Created:     Jun 9 2026 10:05\n";

TEST_F(MachinesTest, GetDirectHit) {
  srv.answer("GET /v1/machines/web", 200, kWebListed);
  srv.answer("GET /v1/machines/m_abc234", 200, kWebListed);
  srv.answer("GET /v1/snapshots/s_1", 200, R"({"id":"s_1","name":"base-image"})");
  EXPECT_EQ(t.run({"get", "web"}), 0);
  EXPECT_EQ(t.out.str(), kWebDetail);
  // The hint goes to the error stream, which keeps standard output to the record itself.
  EXPECT_EQ(t.err.str(), "Full details: skelvane get web --json\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"/v1/machines/web", "/v1/machines/m_abc234",
                                                 "/v1/snapshots/s_1"}));
}

TEST_F(MachinesTest, GetDirectAnswerNamingAnotherSandboxFallsBackToTheList) {
  // The service answers with worker-7, whose ID and name both differ from "web". The lookup must
  // not accept it and turns to the list instead.
  srv.answer("GET /v1/machines/web", 200, kWorker);
  srv.answer("GET /v1/machines", 200, list({kWorker, kWebListed}));
  srv.answer("GET /v1/machines/m_abc234", 200, kWebListed);
  srv.answer("GET /v1/snapshots/s_1", 200, R"({"id":"s_1","name":"base-image"})");
  EXPECT_EQ(t.run({"get", "web"}), 0);
  EXPECT_EQ(t.out.str(), kWebDetail);
  EXPECT_EQ(targets(), (std::vector<std::string>{"/v1/machines/web", "/v1/machines",
                                                 "/v1/machines/m_abc234", "/v1/snapshots/s_1"}));
}

TEST_F(MachinesTest, GetNotFoundThenList) {
  srv.answer("GET /v1/machines/db", 404, apiError("not_found", "no such sandbox"));
  // A 404 on the direct read isn't final, since the reference may still match a name in the list.
  // The machine found there is then read again by its ID.
  srv.answer("GET /v1/machines", 200, list({kWorker, kDb}));
  srv.answer("GET /v1/machines/m_bbb", 200, kDb);
  EXPECT_EQ(t.run({"get", "db"}), 0);
  EXPECT_EQ(t.out.str(),
            "Name:        db\n"
            "State:       Paused\n"
            "Template:    base\n"
            "Timeout:     none\n"
            "Auto-pause:  off\n"
            "Created:     Jan 1 2026 01:00\n");
  EXPECT_EQ(t.err.str(), "Full details: skelvane get db --json\n");
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"/v1/machines/db", "/v1/machines", "/v1/machines/m_bbb"}));
}

TEST_F(MachinesTest, GetAmbiguousName) {
  srv.answer("GET /v1/machines/web", 404, apiError("not_found", ""));
  srv.answer("GET /v1/machines", 200,
             list({named("m_aaa", "web"), kWorker, named("m_bbb", "web")}));
  EXPECT_EQ(t.run({"get", "web"}), 1);
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(),
            "skelvane: name \"web\" is ambiguous (m_aaa, m_bbb); use the sandbox ID\n");
  // The lookup stops at the list: with two matches there is no machine to read afresh.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/v1/machines/web", "/v1/machines"}));
}

TEST_F(MachinesTest, GetUnknown) {
  srv.answer("GET /v1/machines/nope", 404, apiError("not_found", ""));
  srv.answer("GET /v1/machines", 200, list({kWorker}));
  EXPECT_EQ(t.run({"get", "nope"}), 1);
  EXPECT_EQ(t.err.str(), "skelvane: no sandbox with ID or name \"nope\"\n");
}

TEST_F(MachinesTest, GetReferenceOutsideThePatternIsOnlyListed) {
  // The underscore and capitals keep "My_Box" from being a direct reference, so the first request
  // is the list. my_box is there to show that case decides.
  srv.answer("GET /v1/machines", 200, list({named("m_x", "my_box"), named("m_y", "My_Box")}));
  srv.answer("GET /v1/machines/m_y", 200, named("m_y", "My_Box"));
  EXPECT_EQ(t.run({"get", "My_Box", "--json"}), 0);
  EXPECT_EQ(targets(), (std::vector<std::string>{"/v1/machines", "/v1/machines/m_y"}));
  EXPECT_TRUE(t.out.str().starts_with("{\n  \"id\": \"m_y\",\n  \"name\": \"My_Box\",\n"))
      << t.out.str();
  EXPECT_EQ(t.err.str(), "");
}

TEST_F(MachinesTest, GetOtherServiceErrorEndsTheLookup) {
  srv.answer("GET /v1/machines/web", 403, apiError("permission_denied", "not yours"));
  EXPECT_EQ(t.run({"get", "web"}), 1);
  EXPECT_EQ(t.err.str(), "skelvane: error permission_denied: not yours\n");
  // Unlike a 404, a 403 doesn't lead on to the list; the service's own error is what the user
  // sees.
  EXPECT_EQ(targets(), std::vector<std::string>{"/v1/machines/web"});
}

TEST_F(MachinesTest, GetJSON) {
  // Read twice: the lookup's direct hit, then the fresh copy that is printed.
  srv.answer("GET /v1/machines/m_bbb", 200, kDb);
  srv.answer("GET /v1/machines/m_bbb", 200, kDb);
  EXPECT_EQ(t.run({"get", "--json", "m_bbb"}), 0);
  // Fields missing from the record appear with zero values, such as the year 1 time for updatedAt
  // and null for metadata. The snapshot and lastError are left out altogether when absent.
  EXPECT_EQ(t.out.str(), R"({
  "id": "m_bbb",
  "name": "db",
  "desiredState": "",
  "state": "suspended",
  "revision": 0,
  "operationId": null,
  "template": {
    "id": "base",
    "version": "",
    "digest": ""
  },
  "spec": {
    "vcpus": 0,
    "memMiB": 0,
    "persistentDiskGiB": 0
  },
  "storage": {
    "sizeGiB": 0,
    "mountPath": "",
    "persistent": false,
    "synced": false
  },
  "runtime": {
    "ready": false
  },
  "timeoutAt": null,
  "onTimeout": "",
  "autoSuspendAfterSeconds": null,
  "metadata": null,
  "vault": true,
  "guestUser": "",
  "createdAt": "2025-12-31T16:00:00Z",
  "updatedAt": "0001-01-01T00:00:00Z"
}
)");
  EXPECT_EQ(t.err.str(), "");
  // The direct hit and the fresh copy; no snapshot name is looked up for JSON.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/v1/machines/m_bbb", "/v1/machines/m_bbb"}));
}

TEST_F(MachinesTest, GetSnapshotNameFromTheOlderImageReference) {
  // There is no "snapshot" field here, so the ID for the snapshot request has to come from
  // "image".
  const std::string m = R"({"id":"m_i","name":"img","state":"stopped","template":{"id":"base"},)"
                        R"("image":{"id":"s_2"},"vault":true,"createdAt":"2026-06-09T01:05:00Z"})";
  srv.answer("GET /v1/machines/img", 200, m);
  srv.answer("GET /v1/machines/m_i", 200, m);
  srv.answer("GET /v1/snapshots/s_2", 200, R"({"id":"s_2","name":"golden"})");
  EXPECT_EQ(t.run({"get", "img"}), 0);
  EXPECT_NE(t.out.str().find("Template:    Snapshot golden\n"), std::string::npos) << t.out.str();
}

TEST_F(MachinesTest, GetShowsTheTemplateWhenTheSnapshotCannotBeFetched) {
  srv.answer("GET /v1/machines/web", 200, kWebListed);
  srv.answer("GET /v1/machines/m_abc234", 200, kWebListed);
  srv.answer("GET /v1/snapshots/s_1", 404, apiError("not_found", "gone"));
  // The snapshot name is an extra: failing to read it costs neither the exit code nor an error
  // line, and the template ID takes its place.
  EXPECT_EQ(t.run({"get", "web"}), 0);
  EXPECT_NE(t.out.str().find("Template:    agent-browser\n"), std::string::npos) << t.out.str();
  EXPECT_EQ(t.err.str(), "Full details: skelvane get web --json\n");
}

TEST_F(MachinesTest, GetWrongUse) {
  struct Case {
    std::vector<std::string> args;
    std::string msg;
  };
  // An empty argument counts as given, so it passes the argument check and is refused by the
  // lookup, without the "get: " prefix. That happens before the list would be requested.
  const Case cases[] = {
      {{"get"}, "get: missing sandbox ID or name"},
      {{"get", "a", "b", "c"}, "get: unexpected arguments: b c"},
      {{"get", ""}, "missing sandbox ID or name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TestApp u;
    // Gives the new app the same settings as the fixture's own.
    u.env = t.env;
    EXPECT_EQ(u.run(c.args), 2);
    EXPECT_EQ(u.err.str(), "skelvane: " + c.msg + "\n" + globalUsage());
  }
  EXPECT_TRUE(srv.seen().empty());
}

}  // namespace
}  // namespace skelvane
