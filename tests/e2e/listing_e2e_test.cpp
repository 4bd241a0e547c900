// Ten thousand sandboxes listed by the real program, paging through the devserver, print exactly
// what the program prints when the same sandboxes come back in a single answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/time.h"
#include "tests/api/fake_server.h"
#include "tests/cmd/fixed_zone.h"
#include "tests/cmd/test_app.h"
#include "tests/e2e/accounts_fixture.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"

namespace sv::e2e {
namespace {

constexpr int kMachines = 10000;
// The program asks for pages without a limit; the devserver's default page holds 100.
constexpr int kDefaultPages = kMachines / 100;

// A zone in which it is now about noon, so that the day the table's times are measured from
// cannot change between the runs compared.
std::string noonZone() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // POSIX offsets count hours west of UTC.
  const int west = utc.tm_hour - 12;
  return "LST" + std::string(west < 0 ? "-" : "+") + std::to_string(std::abs(west));
}

size_t lineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The first line on which two outputs part, with both versions of it; "" when they agree.
std::string firstDifference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  auto ia = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first;
  const size_t at = static_cast<size_t>(ia - a.begin());
  const size_t start = at == 0 ? std::string::npos : a.rfind('\n', at - 1);
  const size_t from = start == std::string::npos ? 0 : start + 1;
  auto lineAt = [from](const std::string& s) { return s.substr(from, s.find('\n', from) - from); };
  return "line " + std::to_string(std::count(a.begin(), ia, '\n') + 1) + ":\n  " + lineAt(a) +
         "\n  " + lineAt(b);
}

class Listing : public AccountsTest {
 protected:
  void SetUp() override { restart({"--seed-machines", std::to_string(kMachines)}); }

  // The real program signed in as the demo user, in its own configuration directory.
  void signInProgram() { tokens_ = AccountsTest::signInProgram(state_.path()); }
  // Runs the real program and returns its output; the list requests it made are counted.
  std::string runProgram(const std::vector<std::string>& args, const std::string& zone,
                         int* pages) {
    EXPECT_EQ(client().Delete("/_dev/requests")->status, 204);
    std::vector<std::string> argv{kSkelvaneBin};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r =
        runCommand({argv,
                    {"XDG_CONFIG_HOME=" + state_.path(), "SKELVANE_NO_TELEMETRY=1", "TZ=" + zone},
                    std::nullopt,
                    std::chrono::seconds(120)});
    EXPECT_TRUE(r.ok()) << r.error().message();
    if (!r.ok()) return "";
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->err, "");

    json log = json::parse(client().Get("/_dev/requests")->body);
    *pages = 0;
    for (const auto& req : log["requests"]) {
      if (req["path"] != "/v1/machines") continue;
      EXPECT_EQ(req["method"], "GET");
      // Only the first page goes out without a cursor.
      const std::string query = req["query"];
      EXPECT_EQ(query.starts_with("cursor="), *pages > 0) << query;
      ++*pages;
    }
    return r->out;
  }

  // Every sandbox, fetched in pages of the largest size, as one list answer.
  std::string wholeList() {
    json all = json::array();
    std::string cursor;
    int pages = 0;
    do {
      ++pages;
      httplib::Params q{{"limit", "1000"}};
      if (!cursor.empty()) q.emplace("cursor", cursor);
      auto res = client().Get("/v1/machines", q, bearer(tokens_));
      EXPECT_TRUE(res && res->status == 200);
      if (!res || res->status != 200) return "";
      json page = json::parse(res->body);
      for (auto& m : page["machines"]) all.push_back(std::move(m));
      cursor = page["nextCursor"].is_string() ? page["nextCursor"].get<std::string>() : "";
    } while (!cursor.empty() && pages <= kMachines / 1000);
    EXPECT_EQ(pages, kMachines / 1000);
    EXPECT_EQ(all.size(), static_cast<size_t>(kMachines));
    return json{{"machines", all}, {"nextCursor", nullptr}}.dump();
  }

  TempDir state_;
  json tokens_;
};

TEST_F(Listing, PagedAndWholeListingsPrintTheSame) {
  signInProgram();
  const std::string zone = noonZone();
  int tablePages = 0, jsonPages = 0;
  const std::string table = runProgram({"ls"}, zone, &tablePages);
  const std::string listed = runProgram({"ls", "--json"}, zone, &jsonPages);
  EXPECT_EQ(tablePages, kDefaultPages);
  EXPECT_EQ(jsonPages, kDefaultPages);
  EXPECT_EQ(lineCount(table), static_cast<size_t>(kMachines) + 1);
  EXPECT_TRUE(table.starts_with("NAME ")) << table.substr(0, 80);
  EXPECT_NE(table.find("\nbox-10000 "), std::string::npos);
  json parsed = json::parse(listed, nullptr, false);
  ASSERT_TRUE(parsed.is_array());
  EXPECT_EQ(parsed.size(), static_cast<size_t>(kMachines));

  skelvane::testing::FakeServer fake;
  fake.replyAlways(200, wholeList());
  skelvane::testing::FixedZone local(zone.c_str());
  auto inProcess = [&](const std::vector<std::string>& args) {
    skelvane::testing::TestApp t;
    t.env["SKELVANE_API_KEY"] = "svk_x";
    t.env["SKELVANE_SERVER"] = fake.url();
    t.a.now = [] { return fromSystemClock(std::chrono::system_clock::now()); };
    EXPECT_EQ(t.run(args), 0) << t.err.str();
    EXPECT_EQ(t.err.str(), "");
    return t.out.str();
  };
  EXPECT_EQ(firstDifference(inProcess({"ls"}), table), "");
  EXPECT_EQ(firstDifference(inProcess({"ls", "--json"}), listed), "");
  ASSERT_EQ(fake.seen().size(), 2u);
  for (const auto& s : fake.seen()) EXPECT_EQ(s.target, "/v1/machines");
}

}  // namespace
}  // namespace sv::e2e
