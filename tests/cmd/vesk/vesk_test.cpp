/*
 * Runs the vesk command through runFresh() against the scripted service srv, then checks exit
 * status, both output streams and what the service saw. One test holds command lines that are
 * refused before a request goes out; the other follows a connect from the sandbox's name to its ID
 * and on to the POST. Answers are scripted before each run, since the command asks for them while
 * it runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/skelvane/frame/help.h"
#include "tests/cmd/service_json.h"
#include "tests/cmd/service_test.h"

namespace skelvane {
namespace {

using testing::machineJSON;

struct VeskTest : testing::ServiceTest {};

TEST_F(VeskTest, WrongUse) {
  // Right after vesk, --scope is read as the subcommand's name; after connect it is an option that
  // takes mobile with it, so no sandbox is left.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"vesk"}, "missing vesk subcommand (connect)"},
      {{"vesk", "frob", "box"}, "unknown vesk subcommand \"frob\""},
      {{"vesk", "--scope", "mobile"}, "unknown vesk subcommand \"--scope\""},
      {{"vesk", "connect"}, "vesk connect: missing sandbox ID or name"},
      {{"vesk", "connect", "--scope", "mobile"}, "vesk connect: missing sandbox ID or name"},
      {{"vesk", "connect", "a", "b", "c"}, "vesk connect: unexpected arguments: b c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = runFresh(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "skelvane: " + c.err + "\n" + globalUsage());
    EXPECT_EQ(r.out, "");
  }
  // Checked after the loop, so it covers all six runs.
  EXPECT_TRUE(srv.seen().empty());
}

// The scope goes to the service as given (runtime when not given), and the answer comes back
// as JSON.
TEST_F(VeskTest, ConnectPrintsTheConnection) {
  const struct {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"vesk", "connect", "box"}, R"({"scope":"runtime"})"},
      {{"vesk", "connect", "box", "--scope", "mobile"}, R"({"scope":"mobile"})"},
      {{"vesk", "connect", "--scope=telepathy", "box"}, R"({"scope":"telepathy"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The lookup by name yields m_box, and the POST is scripted under that ID only.
    srv.answer("GET /v1/machines/box", 200, machineJSON("m_box", "box", "running"));
    srv.answer(
        "POST /v1/machines/m_box/vesk-connections", 201,
        R"({"machineId":"m_box","endpoint":"wss://vesk.test/rt","assertion":"a<b>&c",)"
        R"("serverPublicKey":"pk","scope":"runtime","expiresAt":"2026-06-09T10:05:00.5+02:00"})");
    auto r = runFresh(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The scripted answer says runtime in each case, so the scope sent shows only in the request
    // body.
    EXPECT_EQ(srv.seen().back().body, c.body);
    EXPECT_EQ(r.out,
              "{\n"
              "  \"machineId\": \"m_box\",\n"
              "  \"endpoint\": \"wss://vesk.test/rt\",\n"
              "  \"assertion\": \"a\\u003cb\\u003e\\u0026c\",\n"
              "  \"serverPublicKey\": \"pk\",\n"
              "  \"scope\": \"runtime\",\n"
              "  \"expiresAt\": \"2026-06-09T10:05:00.5+02:00\"\n"
              "}\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace skelvane
