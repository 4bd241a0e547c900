/*
 * Runs the port commands against a scripted service and checks what they print and which requests
 * they send, in order. Answers are set per method and path with srv.answer. A command given a
 * sandbox first looks it up, then uses the ID from that answer in the path of the port request, so
 * most set-ups pair box() with an answer under m_box. The helpers build JSON bodies in which the
 * port's ID and URL follow from its number. runFresh runs a command on a new app, for tests that
 * need separate output for each run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/skelvane/frame/help.h"
#include "tests/cmd/service_json.h"
#include "tests/cmd/service_test.h"

namespace skelvane {
namespace {

using testing::apiErrorJSON;
using testing::machineJSON;
using testing::machineListJSON;

// One port as the service describes it; 8080 gives the ID pp_8080 and a host name starting with
// 8080. The expires text is inserted as raw JSON, so a caller passes null or a time with its
// quotes. The name is not escaped, so it must not contain quotes or backslashes.
std::string port(const std::string& machineID, int n, const std::string& name,
                 const std::string& expires = "null") {
  return R"({"id":"pp_)" + std::to_string(n) + R"(","machineId":")" + machineID + R"(","port":)" +
         std::to_string(n) + R"(,"name":")" + name + R"(","url":"https://)" + std::to_string(n) +
         R"(.ports.test","createdAt":)"
         R"("2026-06-09T10:00:00Z","expiresAt":)" +
         expires + "}";
}

// Joins the ports with a comma before each one but the first. An empty vector gives an empty
// array, not the null that ListingWithoutPorts writes by hand.
std::string portList(bool enabled, const std::vector<std::string>& ports) {
  std::string out = std::string(R"({"enabled":)") + (enabled ? "true" : "false") + R"(,"ports":[)";
  for (size_t i = 0; i < ports.size(); ++i) out += (i ? "," : "") + ports[i];
  return out + "]}";
}

// The listing that follows a flag error. The word appears in it as typed, even an unknown one such
// as frob, because the flags are parsed before the word is checked.
std::string portHelp(const std::string& word) {
  return "Usage of port " + word +
         ":\n"
         "  -ca-cert string\n"
         "    \textra CA certificate file (PEM)\n"
         "  -insecure-skip-verify\n"
         "    \tskip TLS verification (development only)\n"
         "  -json\n"
         "    \tprint JSON\n"
         "  -name string\n"
         "    \tname shown on the dashboard (default: Port N)\n"
         "  -server string\n"
         "    \tAPI server URL\n";
}

struct PortTest : testing::ServiceTest {
  // Makes the name box resolve to the ID m_box. The tests that run several commands call it again
  // before each one.
  void box() { srv.answer("GET /v1/machines/box", 200, machineJSON("m_box", "box", "running")); }
};

// Every wrong use is refused before the service is asked anything.
TEST_F(PortTest, WrongUse) {
  // The aliases ports and list are reported under the main words port and ls. A port has to be a
  // decimal number from end to end, so 80x, 0x50 and the empty string fail, as does a number of
  // twenty digits, too large for 64 bits. The range itself is not checked here: a number that can
  // be read goes to the service.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"port"}, "skelvane: port needs publish, ls, unpublish or setup\n"},
      {{"ports"}, "skelvane: port needs publish, ls, unpublish or setup\n"},
      {{"port", "ls", "a", "b"}, "skelvane: port ls takes at most a sandbox ID/name\n"},
      {{"ports", "list", "--json", "a", "b"},
       "skelvane: port ls takes at most a sandbox ID/name\n"},
      {{"port", "frob"}, "skelvane: unknown port command \"frob\"\n"},
      {{"port", "frob", "box", "--name", "x"}, "skelvane: unknown port command \"frob\"\n"},
      // Flags are parsed before the word is looked at.
      {{"port", "frob", "--bogus"}, "flag provided but not defined: -bogus\n" + portHelp("frob")},
      {{"port", "publish"}, "skelvane: port publish requires a sandbox ID/name and a port\n"},
      {{"port", "publish", "box"},
       "skelvane: port publish requires a sandbox ID/name and a port\n"},
      {{"port", "publish", "box", "1", "2"},
       "skelvane: port publish requires a sandbox ID/name and a port\n"},
      {{"port", "unpublish", "box"},
       "skelvane: port unpublish requires a sandbox ID/name and a port\n"},
      {{"port", "setup"}, "skelvane: port setup requires a sandbox ID/name\n"},
      {{"port", "setup", "box", "8080"}, "skelvane: port setup requires a sandbox ID/name\n"},
      {{"port", "publish", "box", "web"}, "skelvane: port publish: \"web\" is not a port number\n"},
      {{"port", "unpublish", "box", "80x"},
       "skelvane: port unpublish: \"80x\" is not a port number\n"},
      {{"port", "publish", "box", "0x50"},
       "skelvane: port publish: \"0x50\" is not a port number\n"},
      {{"port", "publish", "box", ""}, "skelvane: port publish: \"\" is not a port number\n"},
      {{"port", "publish", "box", "99999999999999999999"},
       "skelvane: port publish: \"99999999999999999999\" is not a port number\n"},
      // A bare negative number reads as a flag, as anywhere on the command line.
      {{"port", "publish", "box", "-1"},
       "flag provided but not defined: -1\n" + portHelp("publish")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = runFresh(c.args);
    EXPECT_EQ(r.status, 2);
    // The global usage comes after every message, including the parser's own flag listing.
    EXPECT_EQ(r.err, c.err + globalUsage());
    EXPECT_EQ(r.out, "");
  }
  // Checked once after the loop, so it covers every row.
  EXPECT_EQ(requests(), std::vector<std::string>{});
}

TEST_F(PortTest, PublishPrintsTheURLAlone) {
  // The flag may stand before or after the positional arguments and take its value with or without
  // an equals sign. A leading plus is accepted: +8080 is sent as the number 8080.
  for (const auto& args :
       {std::vector<std::string>{"port", "publish", "box", "8080", "--name", "web"},
        std::vector<std::string>{"ports", "publish", "--name", "web", "box", "8080"},
        std::vector<std::string>{"port", "publish", "--name=web", "box", "+8080"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    box();
    srv.answer("POST /v1/machines/m_box/ports", 200, port("m_box", 8080, "web"));
    // The server keeps its record across the loop, so each pass counts from here. A pass adds two
    // requests, the lookup and the publish, making 2, 4 and 6 in all.
    const size_t before = srv.seen().size();
    auto r = runFresh(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Stdout holds just the URL, so a script can capture it, while the warning that the port is
    // public goes to stderr.
    EXPECT_EQ(r.out, "https://8080.ports.test\n");
    EXPECT_EQ(r.err,
              "Anyone can reach port 8080 at this URL while the sandbox runs, until you unpublish "
              "it: skelvane port unpublish box 8080\n");
    auto seen = srv.seen();
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen.back().body, R"({"port":8080,"name":"web"})");
  }
}

TEST_F(PortTest, PublishAsJSON) {
  box();
  srv.answer("POST /v1/machines/m_box/ports", 200, port("m_box", 3000, "Port 3000"));
  EXPECT_EQ(t.run({"port", "publish", "box", "3000", "--json"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "{\n"
            "  \"id\": \"pp_3000\",\n"
            "  \"machineId\": \"m_box\",\n"
            "  \"port\": 3000,\n"
            "  \"name\": \"Port 3000\",\n"
            "  \"url\": \"https://3000.ports.test\",\n"
            "  \"createdAt\": \"2026-06-09T10:00:00Z\",\n"
            "  \"expiresAt\": null\n"
            "}\n");
  EXPECT_EQ(t.err.str(), "");
  // Without --name the body has no name field at all; "Port 3000" in the output comes from the
  // service's answer. With --json the warning about public access is not printed either.
  EXPECT_EQ(srv.seen().back().body, R"({"port":3000})");
}

// After the double dash a negative number is the port, and the service judges it.
TEST_F(PortTest, TheServiceJudgesThePortNumber) {
  box();
  // The range is refused by the service's 400 answer, so the status is 1 rather than the 2 of
  // wrong use, and no usage text follows.
  srv.answer("POST /v1/machines/m_box/ports", 400,
             apiErrorJSON("invalid_argument", "port must be 1-65535"));
  EXPECT_EQ(t.run({"port", "publish", "box", "--", "-1"}), 1);
  EXPECT_EQ(t.err.str(), "skelvane: error invalid_argument: port must be 1-65535\n");
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(srv.seen().back().body, R"({"port":-1})");
}

TEST_F(PortTest, UnpublishAndSetupPrintNothing) {
  box();
  srv.answer("DELETE /v1/machines/m_box/ports/8080", 204, "");
  EXPECT_EQ(t.run({"port", "unpublish", "box", "8080"}), 0) << t.err.str();
  box();
  srv.answer("POST /v1/machines/m_box/port-agent", 204, "");
  // The second command gets its own app, and the check below joins the output of both, so a single
  // stray character from either fails it.
  auto setup = runFresh({"ports", "setup", "box"});
  EXPECT_EQ(setup.status, 0) << setup.err;
  EXPECT_EQ(t.out.str() + t.err.str() + setup.out + setup.err, "");
  // Setup has nothing to say in its request, but still sends an empty JSON object rather than an
  // empty body.
  EXPECT_EQ(srv.seen().back().body, "{}");
  // The sandbox is looked up anew for each command; the ID found by the first is not kept for the
  // second.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "GET /v1/machines/box", "DELETE /v1/machines/m_box/ports/8080",
                            "GET /v1/machines/box", "POST /v1/machines/m_box/port-agent"}));
}

TEST_F(PortTest, AnUnknownSandboxIsNotPublished) {
  srv.answer("GET /v1/machines/nope", 404, apiErrorJSON("not_found", "no sandbox"));
  // When the direct lookup answers 404, the command goes on to fetch the list of sandboxes. It
  // finds no match there either, so it prints its own message instead of the service's "no
  // sandbox", and no publish request is sent.
  srv.answer("GET /v1/machines", 200, machineListJSON({}));
  EXPECT_EQ(t.run({"port", "publish", "nope", "80"}), 1);
  EXPECT_EQ(t.err.str(), "skelvane: no sandbox with ID or name \"nope\"\n");
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /v1/machines/nope", "GET /v1/machines"}));
}

TEST_F(PortTest, ListsAllSandboxesPortsWithTheirNames) {
  // The second port belongs to a sandbox that the machine list below leaves out, and it has an
  // expiry, which the table does not show.
  srv.answer("GET /v1/ports", 200,
             portList(true, {port("m_box", 8080, "web"),
                             port("m_gone", 3000, "api", R"("2026-07-01T00:00:00Z")")}));
  // The sandbox db has no ports, so it gets no row: the rows come from the ports, and this list
  // only supplies names.
  srv.answer("GET /v1/machines", 200,
             machineListJSON(
                 {machineJSON("m_box", "box", "running"), machineJSON("m_db", "db", "stopped")}));
  EXPECT_EQ(t.run({"port", "ls"}), 0) << t.err.str();
  // A sandbox missing from the names is shown by its ID.
  EXPECT_EQ(t.out.str(),
            "SANDBOX  PORT  URL                      NAME\n"
            "box      8080  https://8080.ports.test  web\n"
            "m_gone   3000  https://3000.ports.test  api\n");
  EXPECT_EQ(t.err.str(), "");
}

TEST_F(PortTest, ANameListingThatFailsLeavesTheIDs) {
  srv.answer("GET /v1/ports", 200, portList(true, {port("m_box", 8080, "web")}));
  // Names are an extra for the table, so a refusal here must not fail the command: it still ends
  // with status 0 and shows the ID in place of the name.
  srv.answer("GET /v1/machines", 403, apiErrorJSON("permission_denied", "machines:read needed"));
  EXPECT_EQ(t.run({"ports", "list"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "SANDBOX  PORT  URL                      NAME\n"
            "m_box    8080  https://8080.ports.test  web\n");
}

TEST_F(PortTest, ListingWithoutPorts) {
  // No names are fetched for an empty list, and a server without public ports says so.
  srv.answer("GET /v1/ports", 200, R"({"enabled":false,"ports":null})");
  EXPECT_EQ(t.run({"port", "ls"}), 0) << t.err.str();
  // A null list counts as an empty one. The header is still printed, with each column only as wide
  // as its title, and the note about the server goes to stderr without changing the status.
  EXPECT_EQ(t.out.str(), "SANDBOX  PORT  URL  NAME\n");
  EXPECT_EQ(t.err.str(), "Public ports are not configured on this server.\n");
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /v1/ports"});
}

TEST_F(PortTest, ListsOneSandbox) {
  box();
  // The table's name for the sandbox comes from the lookup that gave the ID, so the list of all
  // sandboxes is not fetched.
  srv.answer("GET /v1/machines/m_box/ports", 200, portList(true, {port("m_box", 8080, "web")}));
  EXPECT_EQ(t.run({"port", "ls", "box"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(),
            "SANDBOX  PORT  URL                      NAME\n"
            "box      8080  https://8080.ports.test  web\n");
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"GET /v1/machines/box", "GET /v1/machines/m_box/ports"}));
}

// JSON is the answer as it came: no names are fetched for it.
TEST_F(PortTest, ListAsJSON) {
  srv.answer("GET /v1/ports", 200, portList(true, {port("m_box", 8080, "web")}));
  EXPECT_EQ(t.run({"port", "ls", "--json"}), 0) << t.err.str();
  // The sandbox appears by its machineId only, and the enabled field is part of the output, where
  // the table would turn a false value into a note on stderr.
  EXPECT_EQ(t.out.str(),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"ports\": [\n"
            "    {\n"
            "      \"id\": \"pp_8080\",\n"
            "      \"machineId\": \"m_box\",\n"
            "      \"port\": 8080,\n"
            "      \"name\": \"web\",\n"
            "      \"url\": \"https://8080.ports.test\",\n"
            "      \"createdAt\": \"2026-06-09T10:00:00Z\",\n"
            "      \"expiresAt\": null\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /v1/ports"});
}

}  // namespace
}  // namespace skelvane
