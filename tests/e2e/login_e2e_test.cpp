// Signing in, asking who is signed in and signing out with the real program against the
// devserver: once with a device code, once with headless Chromium as the browser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

#include "tests/e2e/devserver_process.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"
#include "tests/read_file.h"

namespace sv::e2e {
namespace {

using sv::testutil::readFile;
using namespace std::chrono_literals;

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Each test gets a fresh home directory and its own devserver, so no sign-in carries over between
// tests. Both tests sign in their own way, then hand the login and user ID they read from the
// output to expectSignedInThenLogout(). server_ is declared after home_ and so is destroyed before
// it.
class LoginE2E : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal, so GoogleTest does not run the test body and server_ is not
  // read while empty.
  void SetUp() override {
    auto s = DevserverProcess::start();
    ASSERT_TRUE(s) << s.error().message();
    server_.emplace(std::move(*s));
    // This directory comes first on the PATH that skelvane() sets, so a script placed here wins
    // over a system tool of the same name.
    mkdir(home_.file("bin").c_str(), 0700);
  }

  CommandResult skelvane(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s) {
    args.insert(args.begin(), kSkelvaneBin);
    auto r = runCommand(
        {.argv = args,
         .env = {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + home_.file("config"),
                 "PATH=" + home_.file("bin") + ":/usr/bin:/bin", "SKELVANE_NO_TELEMETRY=1"},
         .timeout = timeout});
    // The message is evaluated only when the check fails, so error() is not called on a result
    // that holds a value. The check is not fatal: the caller then gets a default CommandResult.
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : CommandResult{};
  }
  std::string credentials() const { return home_.file("config/skelvane/credentials.json"); }

  // Checks the stored sign-in, then whoami (text and JSON) and logout.
  void expectSignedInThenLogout(const std::string& login, const std::string& userID) {
    struct stat st {};
    ASSERT_EQ(stat(credentials().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: a regular file with mode
    // 0100600 gives 0600, access for its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto stored = nlohmann::json::parse(readFile(credentials()));
    EXPECT_EQ(stored["server"], url());
    EXPECT_FALSE(stored["accessToken"].get<std::string>().empty());

    // The stored server is used without --server.
    auto who = skelvane({"whoami"});
    EXPECT_EQ(who.status, 0) << who.err;
    EXPECT_EQ(who.out, login + " (user " + userID + ") on " + url() + "\n");
    auto json = skelvane({"whoami", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    auto me = nlohmann::json::parse(json.out);
    EXPECT_EQ(me["login"], login);
    // The JSON carries the ID as a number while userID is text cut from the login output, so 1
    // becomes "1" before the comparison.
    EXPECT_EQ(std::to_string(me["userId"].get<int64_t>()), userID);
    // Parsing loses key order and indentation, so the raw text is checked for both.
    EXPECT_TRUE(json.out.starts_with("{\n  \"userId\": ")) << json.out;

    auto out = skelvane({"logout"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "Logged out of " + url() + "\n");
    EXPECT_EQ(out.err, "");
    EXPECT_FALSE(exists(credentials()));

    auto after = skelvane({"whoami"});
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(after.err, "skelvane: not logged in; run `skelvane login`\n");
    auto again = skelvane({"logout"});
    EXPECT_EQ(again.out, "Not logged in.\n");
  }

  const std::string& url() const { return server_->url(); }

  TempDir home_;
  std::optional<DevserverProcess> server_;
};

// regex_match needs the whole output to fit, final newline included, so an extra line fails the
// test. The groups are server URL, login and user ID: a line ending in "as demo (user 1)" gives
// m[2] = demo and m[3] = 1. The match points into the string it searched, so r.out must stay alive
// and unchanged while m is used.
const std::regex kLoggedIn(R"(Logged in to (\S+) as (\S+) \(user (\d+)\)\n)");

// Both flows of the devserver sign in its demo user.
void expectDemo(const std::smatch& m) {
  EXPECT_EQ(m[2], "demo");
  EXPECT_EQ(m[3], "1");
}

TEST_F(LoginE2E, DeviceCodeApprovedByTheServer) {
  auto r = skelvane({"--server", url(), "login", "--no-browser"}, 120s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, kLoggedIn)) << r.out;
  EXPECT_EQ(m[1], url());
  expectDemo(m);
  EXPECT_TRUE(r.err.starts_with("To sign in, open ")) << r.err;
  EXPECT_NE(r.err.find("\nand enter the code: "), std::string::npos) << r.err;
  expectSignedInThenLogout(m[2], m[3]);
}

// Chromium from the system, installed here only on a CI machine where the test runs as root.
std::optional<std::string> findChromium(std::string* why) {
  auto find = []() -> std::optional<std::string> {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
      if (access(p, X_OK) == 0) return std::string(p);
    return std::nullopt;
  };
  if (auto p = find()) return p;
  const char* ci = std::getenv("CI");
  if (geteuid() != 0 || !ci || std::string(ci) != "true") {
    *why =
        "chromium is not installed; install it with `scripts/install-deps.sh test` (this test "
        "installs it itself only as root with CI=true)";
    return std::nullopt;
  }
  auto r =
      runCommand({.argv = {"/bin/bash", SKELVANE_TESTDATA "/../../scripts/install-deps.sh", "test"},
                  .env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                  .timeout = 15min});
  // Exit status 0 is not enough: the browser must also be at one of the two paths find() tries. If
  // it is not, the reason given is the script's standard error.
  if (!r || r->status != 0 || !find()) {
    *why = "installing chromium failed: " + (r ? r->err : r.error().message());
    return std::nullopt;
  }
  return find();
}

TEST_F(LoginE2E, BrowserSignInWithHeadlessChromium) {
  std::string why;
  auto chromium = findChromium(&why);
  if (!chromium) GTEST_SKIP() << why;

  // The desktop's URL handler, replaced by Chromium that loads the page and saves its DOM.
  const std::string dom = home_.file("page.html");
  {
    // The enclosing block closes the stream, so the script is complete before it is run. The
    // script writes the page to page.html.part and renames it once Chromium exits, so the wait
    // loop below cannot see a half-written page.html.
    std::ofstream f(home_.file("bin/xdg-open"));
    f << "#!/bin/sh\n"
      << *chromium
      << " --headless --no-sandbox --disable-gpu --no-first-run"
         " --disable-background-networking --disable-component-update --disable-sync"
         " --user-data-dir='"
      << home_.file("chromium-profile") << "' --dump-dom \"$1\" >'" << dom << ".part' 2>'"
      << home_.file("chromium.log") << "'\nmv '" << dom << ".part' '" << dom << "'\n";
  }
  // An ofstream creates its file without execute permission, which a script started by name needs.
  chmod(home_.file("bin/xdg-open").c_str(), 0755);

  auto r = skelvane({"--server", url(), "login"}, 120s);
  ASSERT_EQ(r.status, 0) << r.out << r.err << readFile(home_.file("chromium.log"));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, kLoggedIn)) << r.out;
  EXPECT_EQ(m[1], url());
  expectDemo(m);
  EXPECT_TRUE(r.err.starts_with("Opened the browser to sign in. If it did not open, visit:\n" +
                                url() + "/auth/cli/start?code_challenge="))
      << r.err;

  // The command does not wait for the browser; Chromium writes the page once it has it.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !exists(dom) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  const std::string page = readFile(dom);
  EXPECT_NE(page.find("<title>Signed in to skelvane \u00B7 skelvane</title>"), std::string::npos)
      << page << readFile(home_.file("chromium.log"));
  EXPECT_NE(page.find("<h1>Signed in to skelvane</h1>"), std::string::npos);
  EXPECT_NE(page.find("<p>You can close this tab and return to the terminal.</p>"),
            std::string::npos);
  expectSignedInThenLogout(m[2], m[3]);
}

}  // namespace
}  // namespace sv::e2e
