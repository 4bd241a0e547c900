// Many processes of the program needing a refresh at the same moment: one refresh reaches the
// service, everyone continues with the rotated pair.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/time.h"
#include "tests/e2e/accounts_fixture.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"
#include "tests/read_file.h"

namespace sv::e2e {
namespace {

using sv::testutil::readFile;

class RefreshStorm : public AccountsTest {
 protected:
  void SetUp() override { restart({"--refresh-delay", "400ms"}); }
};

TEST_F(RefreshStorm, SixteenProcessesShareOneRefresh) {
  json tokens = signIn();
  TempDir state;
  const std::string dir = state.path() + "/skelvane";
  std::filesystem::create_directories(dir);
  // The access token expires within the refresh margin, so every process wants a refresh.
  auto now = std::chrono::system_clock::now() + std::chrono::seconds(10);
  json creds = {{"server", server_->url()},
                {"accessToken", tokens["accessToken"]},
                {"accessExpiresAt", formatRFC3339Nano(fromSystemClock(now))},
                {"refreshToken", tokens["refreshToken"]},
                {"refreshExpiresAt", tokens["refreshExpiresAt"]}};
  std::ofstream(dir + "/credentials.json") << creds.dump(2) << "\n";
  ASSERT_EQ(client().Delete("/_dev/requests")->status, 204);

  const int n = 16;
  std::vector<CommandResult> results(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      auto r = runCommand({{kSkelvaneBin, "keys", "ls", "--json"},
                           {"XDG_CONFIG_HOME=" + state.path(), "SKELVANE_NO_TELEMETRY=1"}});
      if (r.ok()) results[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(stats()["refreshes"], 1);
  json stored = json::parse(readFile(dir + "/credentials.json"));
  EXPECT_NE(stored["accessToken"], tokens["accessToken"]);
  EXPECT_EQ(stored["server"], server_->url());

  // Every listing went out with the one new access token.
  json log = json::parse(client().Get("/_dev/requests")->body);
  int listings = 0;
  for (const auto& req : log["requests"]) {
    if (req["path"] != "/v1/keys") continue;
    ++listings;
    EXPECT_EQ(req["headers"]["Authorization"],
              "Bearer " + stored["accessToken"].get<std::string>());
  }
  EXPECT_EQ(listings, n);
}

}  // namespace
}  // namespace sv::e2e
