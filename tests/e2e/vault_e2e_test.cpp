// vault set at a real terminal: the real binary on a pseudo-terminal, against a scripted
// service in this process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/api/scripted_server.h"
#include "tests/e2e/devserver_process.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/temp_dir.h"

namespace sv::e2e {
namespace {

using namespace std::chrono_literals;
using skelvane::testing::ScriptedServer;

const std::string kTyped = "typed-s3cret value";

struct VaultTerminal : ::testing::Test {
  ScriptedServer srv;
  TempDir state;

  VaultTerminal() {
    const std::string dir = state.file("skelvane");
    mkdir(dir.c_str(), 0700);
    std::ofstream(dir + "/credentials.json")
        << R"({"server":")" << srv.url()
        << R"(","accessToken":"a1","accessExpiresAt":"2099-01-01T00:00:00Z",)"
        << R"("refreshToken":"r1","refreshExpiresAt":"2099-01-01T00:00:00Z"})";
    chmod((dir + "/credentials.json").c_str(), 0600);
  }

  std::vector<std::string> env() const {
    return {"XDG_CONFIG_HOME=" + state.path(), "SKELVANE_SERVER=" + srv.url(),
            "SKELVANE_NO_TELEMETRY=1", "TZ=UTC", "TERM=dumb"};
  }
};

// The prompt shows, the typed value does not, and the service gets it whole.
TEST_F(VaultTerminal, SetPromptsWithoutEcho) {
  srv.answer(
      "PUT /v1/vault/TOKEN", 200,
      R"({"id":"vi_1","name":"TOKEN","kind":"env","selector":null,"size":18,)"
      R"("machines":1,"createdAt":"2026-06-01T00:00:00Z","updatedAt":"2026-06-01T00:00:00Z"})");
  auto session = PtySession::start({kSkelvaneBin, "vault", "set", "TOKEN"}, env());
  ASSERT_TRUE(session) << session.error().message();
  const std::string prompt = session->readUntil("Value of TOKEN: ", 60s);
  ASSERT_NE(prompt.find("Value of TOKEN: "), std::string::npos) << prompt;
  // Enter at a terminal sends a carriage return, which the terminal turns into a line feed.
  session->type(kTyped + "\r");
  std::string shown;
  EXPECT_EQ(session->finish(60s, &shown), 0) << shown;
  EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Vault item TOKEN set (variable TOKEN, 18 bytes): applies to every "
                       "sandbox (1 now)"),
            std::string::npos)
      << shown;
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"kind":"env","value":")" + kTyped + R"("})");
}

// Ctrl-C at the prompt ends the command before anything is sent.
TEST_F(VaultTerminal, InterruptAtThePromptSendsNothing) {
  auto session = PtySession::start({kSkelvaneBin, "vault", "set", "TOKEN"}, env());
  ASSERT_TRUE(session) << session.error().message();
  const std::string prompt = session->readUntil("Value of TOKEN: ", 60s);
  ASSERT_NE(prompt.find("Value of TOKEN: "), std::string::npos) << prompt;
  session->type("half-typed\x03");
  std::string shown;
  EXPECT_EQ(session->finish(60s, &shown), 1) << shown;
  EXPECT_NE(shown.find("skelvane: context canceled"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("half-typed"), std::string::npos) << shown;
  EXPECT_TRUE(srv.seen().empty());
}

// File content never comes from a terminal: that is refused before any request.
TEST_F(VaultTerminal, SetFileRefusesATerminal) {
  auto session = PtySession::start({kSkelvaneBin, "vault", "set-file", ".npmrc"}, env());
  ASSERT_TRUE(session) << session.error().message();
  std::string shown;
  EXPECT_EQ(session->finish(60s, &shown), 2) << shown;
  EXPECT_TRUE(shown.starts_with(
      "skelvane: vault set-file: give the content with --from FILE or on stdin\r\n"))
      << shown;
  EXPECT_TRUE(srv.seen().empty());
}

}  // namespace
}  // namespace sv::e2e
