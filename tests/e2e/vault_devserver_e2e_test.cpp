// The vault end to end: the real program sets, imports and pushes items through the real
// devserver; the sandbox's own shell and files show them; and the values travel in the
// upsert and import requests only, never in any output, state file or other request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_fixture.h"
#include "tests/e2e/recording_relay.h"

namespace sv::e2e {
namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parts of each value that no other text of a test has.
const std::vector<std::string> kVaultSecrets = {"piped-s3cret", "imp0rted-pw", "first-l1ne",
                                                "f1le-s3cret"};

class VaultE2E : public ProgramE2E {
 protected:
  void SetUp() override {
    ProgramE2E::SetUp();
    // Every request of the program goes through the relay, which keeps what it sends.
    relay_ = std::make_unique<RecordingRelay>(server_->port());
    const std::string creds = state_.file("skelvane/credentials.json");
    json c = json::parse(readAll(creds));
    c["server"] = relay_->url();
    std::ofstream(creds, std::ios::trunc) << c.dump();
    ASSERT_EQ(said({"create", "--name", "box"}).status, 0) << shown_;
  }

  // Runs the program and keeps its output for the check that no value was ever shown.
  CommandResult said(std::vector<std::string> args, std::optional<std::string> input = {}) {
    auto r = run(std::move(args), std::move(input));
    shown_ += r.out + r.err;
    return r;
  }

  // The sandbox's home as its own paths show it: /data/home/USER.
  std::string home(const std::string& box) {
    auto pwd = run({"exec", box, "--", "pwd"});
    EXPECT_EQ(pwd.status, 0) << pwd.err;
    const auto at = pwd.out.find("/data/home/");
    return at == std::string::npos ? "" : pwd.out.substr(at, pwd.out.size() - at - 1);
  }

  std::unique_ptr<RecordingRelay> relay_;
  std::string shown_;
};

TEST_F(VaultE2E, SetImportAndPushReachTheSandboxAndNothingElse) {
  // A piped value keeps its carriage return and loses one final line feed.
  auto set = said({"vault", "set", "API_TOKEN"}, "piped-s3cret\r\n");
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err,
            "Vault item API_TOKEN set (variable API_TOKEN, 13 bytes): applies to every sandbox "
            "(1 now); written at every boot and resume, or now with `skelvane vault push "
            "<sandbox>`.\n");

  const std::string dotenv = home_.file("app.env");
  std::ofstream(dotenv) << "# the app's settings\n"
                           "export DB_URL=\"postgres://app:imp0rted-pw@db/app\"\n"
                           "MULTI='first-l1ne\nsecond line'\n";
  auto imported = said({"vault", "import", dotenv});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "2 vault items set: DB_URL MULTI\n");

  const std::string local = home_.file("auth.json");
  std::ofstream(local) << R"({"token":"f1le-s3cret"})";
  auto file = said({"vault", "set-file", ".config/tool/auth.json", "--from", local});
  ASSERT_EQ(file.status, 0) << file.err;

  auto ls = said({"vault", "ls"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  for (const char* name : {"API_TOKEN", "DB_URL", "MULTI", "config-tool-auth.json"}) {
    EXPECT_NE(ls.out.find(name), std::string::npos) << name << "\n" << ls.out;
  }

  auto push = said({"vault", "push", "box"});
  ASSERT_EQ(push.status, 0) << push.err;
  EXPECT_NE(push.out.find("\n  variables: API_TOKEN DB_URL MULTI\n"
                          "  file: ~/.config/tool/auth.json\n"),
            std::string::npos)
      << push.out;

  // The sandbox's login shell, which exec runs, has the variables as they were given.
  auto token = run({"exec", "box", "--", "printenv API_TOKEN"});
  EXPECT_EQ(token.status, 0) << token.err;
  EXPECT_EQ(token.out, "piped-s3cret\r\n");
  auto multi = run({"exec", "box", "--", "printf '%s|%s' \"$MULTI\" \"$DB_URL\""});
  EXPECT_EQ(multi.out, "first-l1ne\nsecond line|postgres://app:imp0rted-pw@db/app");
  auto content = run({"files", "box", home("box") + "/.config/tool/auth.json"});
  EXPECT_EQ(content.status, 0) << content.err;
  EXPECT_EQ(content.out, R"({"token":"f1le-s3cret"})");

  // A sandbox made later gets them at boot, without a push.
  ASSERT_EQ(said({"create", "--name", "later"}).status, 0) << shown_;
  EXPECT_EQ(run({"exec", "later", "--", "printenv API_TOKEN"}).out, "piped-s3cret\r\n");

  for (const std::string& secret : kVaultSecrets) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(shown_.find(secret), std::string::npos) << shown_;
    for (const auto& entry : fs::recursive_directory_iterator(state_.path())) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(readAll(entry.path()).find(secret), std::string::npos) << entry.path();
      }
    }
  }
  // Each value is in its own upsert or the import, and in no other request.
  const std::vector<std::string> carriers = {"PUT /v1/vault/API_TOKEN ",
                                             "POST /v1/vault/import ",
                                             "PUT /v1/vault/config-tool-auth.json "};
  int carried = 0, execs = 0;
  for (const std::string& request : relay_->requests()) {
    const std::string line = request.substr(0, request.find("\r\n"));
    bool carrier = false;
    for (const auto& c : carriers) carrier = carrier || line.starts_with(c);
    execs += line.find("/exec ") != std::string::npos;
    bool hasSecret = false;
    for (const std::string& secret : kVaultSecrets) {
      hasSecret = hasSecret || request.find(secret) != std::string::npos;
    }
    EXPECT_EQ(hasSecret, carrier) << request;
    carried += carrier;
  }
  EXPECT_EQ(carried, 3);
  EXPECT_GE(execs, 4);  // the relay saw the exec calls that printed the values
}

// An import with a broken line sets nothing, and says which line.
TEST_F(VaultE2E, BrokenImportSetsNothing) {
  const std::string dotenv = home_.file("broken.env");
  std::ofstream(dotenv) << "GOOD=imp0rted-pw\nBAD='never closed\n";
  auto r = said({"vault", "import", dotenv});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("imp0rted-pw"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
  EXPECT_EQ(requests("POST", "/v1/vault/import"), 0);
  auto ls = said({"vault", "ls"});
  EXPECT_TRUE(ls.out.starts_with("NAME")) << ls.out;
  EXPECT_EQ(ls.out.find("GOOD"), std::string::npos) << ls.out;
}

}  // namespace
}  // namespace sv::e2e
