// admin machines rm asks before deleting: the real binary at a pseudo-terminal, and with a
// pipe for input, against a scripted service in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/api/scripted_server.h"
#include "tests/e2e/devserver_process.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"

namespace sv::e2e {
namespace {

using namespace std::chrono_literals;
using skelvane::testing::ScriptedServer;

const std::string kQuestion = "Delete 1 machine(s) with their disks? [y/N] ";

struct AdminConfirm : ::testing::Test {
  ScriptedServer srv;
  TempDir state;

  // The preview's lookup of the one sandbox deleted.
  void scriptLookup() {
    srv.answer("GET /v1/admin/machines/m_a", 200,
               R"({"machine":{"id":"m_a","name":"web","state":"running"},"ownerId":7,)"
               R"("ownerLogin":"ada"})");
  }

  std::vector<std::string> env() const {
    return {"XDG_CONFIG_HOME=" + state.path(),
            "SKELVANE_SERVER=" + srv.url(),
            "SKELVANE_API_KEY=svk_test",
            "SKELVANE_NO_TELEMETRY=1",
            "TZ=UTC",
            "TERM=dumb"};
  }

  bool deleted() {
    for (const auto& s : srv.seen())
      if (s.method == "DELETE") return true;
    return false;
  }
};

// What is typed at the question decides; white space and case do not matter.
TEST_F(AdminConfirm, AtATerminal) {
  struct Case {
    std::string typed;
    bool yes;
  };
  const Case cases[] = {{"yes", true}, {"n", false}, {"  Yes  ", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("typed: " + c.typed);
    scriptLookup();
    if (c.yes) srv.answer("DELETE /v1/admin/machines/m_a", 202, R"({"id":"op_1"})");
    const size_t before = srv.seen().size();
    auto session = PtySession::start({kSkelvaneBin, "admin", "machines", "rm", "m_a"}, env());
    ASSERT_TRUE(session) << session.error().message();
    const std::string shown = session->readUntil(kQuestion, 60s);
    ASSERT_NE(shown.find(kQuestion), std::string::npos) << shown;
    EXPECT_NE(shown.find("m_a  web   ada (7)  running"), std::string::npos) << shown;
    session->type(c.typed + "\r");
    std::string rest;
    const int status = session->finish(60s, &rest);
    auto seen = srv.seen();
    if (c.yes) {
      EXPECT_EQ(status, 0) << rest;
      EXPECT_NE(rest.find("Deleting m_a (operation op_1)."), std::string::npos) << rest;
      ASSERT_EQ(seen.size(), before + 2);
      EXPECT_EQ(seen.back().method + " " + seen.back().target, "DELETE /v1/admin/machines/m_a");
    } else {
      EXPECT_EQ(status, 1) << rest;
      EXPECT_NE(rest.find("skelvane: not deleted"), std::string::npos) << rest;
      EXPECT_EQ(seen.size(), before + 1);
    }
  }
}

// A pipe cannot answer, whatever it holds: the preview, then the usage error, and no delete.
TEST_F(AdminConfirm, AwayFromATerminal) {
  scriptLookup();
  auto r = runCommand(
      {.argv = {kSkelvaneBin, "admin", "machines", "rm", "m_a"}, .env = env(), .input = "yes\n"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 2) << r->err;
  EXPECT_EQ(r->out, "");
  EXPECT_TRUE(
      r->err.starts_with("ID   NAME  OWNER    STATE\n"
                         "m_a  web   ada (7)  running\n"
                         "skelvane: not a terminal: pass --yes to confirm\n"
                         "usage: skelvane admin <command>"))
      << r->err;
  EXPECT_EQ(r->err.find(kQuestion), std::string::npos) << r->err;
  EXPECT_FALSE(deleted());
}

}  // namespace
}  // namespace sv::e2e
